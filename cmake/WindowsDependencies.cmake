# The Windows build's third-party libraries: zlib from the mingw sysroot,
# liblzma, libarchive and minizip cross-built statically into QL_WINDOWS_DEPS
# by scripts/build-windows-deps. Static libarchive names the libraries it
# was built with.
target_compile_definitions(LibArchive::LibArchive INTERFACE LIBARCHIVE_STATIC)
find_library(QL_LZMA_LIBRARY NAMES lzma REQUIRED)
target_link_libraries(LibArchive::LibArchive INTERFACE ${QL_LZMA_LIBRARY} ZLIB::ZLIB)

# nlohmann-json is header-only: the build machine's headers serve, copied on
# their own into the build tree, as the host's include folder must stay out
# of a Windows compile.
find_path(QL_HOST_NLOHMANN_JSON nlohmann/json.hpp PATHS /usr/include /usr/local/include
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
file(COPY ${QL_HOST_NLOHMANN_JSON}/nlohmann DESTINATION ${CMAKE_BINARY_DIR}/host-headers)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/host-headers)
