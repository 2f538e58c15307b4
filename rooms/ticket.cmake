# Rooms tickets (mint and verify), on libsodium: used by the rooms service, by quizoria-server's
# ticket route and by tests and benchmarks that mint their own.
include_guard(GLOBAL)
find_package(PkgConfig REQUIRED)
pkg_check_modules(QZ_ROOMS_SODIUM REQUIRED IMPORTED_TARGET libsodium)
add_library(qz_rooms_ticket STATIC ${CMAKE_CURRENT_LIST_DIR}/src/ticket.cpp)
target_include_directories(qz_rooms_ticket PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
target_link_libraries(qz_rooms_ticket
  PUBLIC nlohmann_json::nlohmann_json PRIVATE PkgConfig::QZ_ROOMS_SODIUM)
qz_target_defaults(qz_rooms_ticket)
