# The rooms wire protocol: operation names, frame helpers, defaults and the JSON scanner. Shared
# by the service (through qz_rooms_core) and the engine's rooms client, which links nothing
# else of the service.
include_guard(GLOBAL)
add_library(qz_rooms_protocol STATIC
  ${CMAKE_CURRENT_LIST_DIR}/src/protocol.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/json_scan.cpp)
target_include_directories(qz_rooms_protocol PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
target_link_libraries(qz_rooms_protocol PUBLIC nlohmann_json::nlohmann_json)
qz_target_defaults(qz_rooms_protocol)
