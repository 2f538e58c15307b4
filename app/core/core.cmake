# qz_core: the game's typed records and rules (app/core), with no display code and nothing of
# the engine, so that the app and the back-end apply the same rules. Included by the app and
# by the server, whichever parts are built.
include_guard(GLOBAL)
qz_folder_sources(qz_core_sources ${CMAKE_CURRENT_LIST_DIR})
add_library(qz_core STATIC ${qz_core_sources})
# Included as "core/...": the folder above is the root, as for the app's other folders.
target_include_directories(qz_core PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(qz_core PUBLIC nlohmann_json::nlohmann_json)
qz_target_defaults(qz_core)
