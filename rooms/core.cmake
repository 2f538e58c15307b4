# The rooms core: the lobby/rooms/sessions logic with no transport, on the wire protocol.
# Included by rooms/ (the WebSocket service) and by the tests' in-process hub
# (tests/support/rooms_hub.cmake), which must build without the rooms part.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/protocol.cmake)
add_library(qz_rooms_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/src/core.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/outbox.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/relay_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/reservation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/invite.cpp)
target_include_directories(qz_rooms_core PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
target_link_libraries(qz_rooms_core PUBLIC qz_rooms_protocol Threads::Threads)
qz_target_defaults(qz_rooms_core)
