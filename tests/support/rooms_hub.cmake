# The tests' in-process rooms hub (engine::RoomsHub): the engine's rooms client on the rooms
# service's Core, without a socket. Included by the test folders that play duels headless; it
# builds whether or not the rooms part is in QZ_PARTS.
include_guard(GLOBAL)
include(${CMAKE_SOURCE_DIR}/rooms/core.cmake)
add_library(qz_test_rooms_hub STATIC ${CMAKE_CURRENT_LIST_DIR}/rooms_hub.cpp)
target_include_directories(qz_test_rooms_hub PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(qz_test_rooms_hub PUBLIC qz_engine_rooms qz_rooms_core)
qz_target_defaults(qz_test_rooms_hub)
