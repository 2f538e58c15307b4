# Header-only libraries from Debian packages for the WebAssembly build: nlohmann-json
# (nlohmann-json3-dev) and kissfft's C++ header (libkissfft-dev), reached through links in the
# build folder so that the compiler never searches the host's /usr/include.
set(QZ_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-include)
file(MAKE_DIRECTORY ${QZ_HOST_HEADERS})
foreach(dir IN ITEMS nlohmann kissfft)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing (see deps/web.txt)")
  endif()
  if(NOT EXISTS ${QZ_HOST_HEADERS}/${dir})
    file(CREATE_LINK /usr/include/${dir} ${QZ_HOST_HEADERS}/${dir} SYMBOLIC)
  endif()
endforeach()
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${QZ_HOST_HEADERS})
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)
