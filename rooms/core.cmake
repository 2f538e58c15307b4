# The rooms core: the wire protocol and the lobby/rooms/sessions logic, with no transport.
# Included by rooms/ (the WebSocket service) and by the engine (its in-process hub).
include_guard(GLOBAL)
add_library(qz_rooms_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/src/protocol.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/json_scan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/core.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/outbox.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/relay_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/reservation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/invite.cpp)
target_include_directories(qz_rooms_core PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
target_link_libraries(qz_rooms_core PUBLIC nlohmann_json::nlohmann_json Threads::Threads)
qz_target_defaults(qz_rooms_core)
