# What the Windows build needs besides liblzma and libarchive
# (cmake/ThirdPartyLibraries.cmake): zlib from the mingw sysroot and minizip
# cross-built statically into QL_DEPS by scripts/build-deps. The static
# minizip does not name what it needs itself.
set_property(TARGET PkgConfig::MINIZIP APPEND PROPERTY INTERFACE_LINK_LIBRARIES ZLIB::ZLIB)

# nlohmann-json is header-only: the build machine's headers serve, copied on
# their own into the build tree, as the host's include folder must stay out
# of a Windows compile (it would shadow mingw's headers).
find_path(QL_HOST_NLOHMANN_JSON nlohmann/json.hpp PATHS /usr/include /usr/local/include
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
file(COPY ${QL_HOST_NLOHMANN_JSON}/nlohmann DESTINATION ${CMAKE_BINARY_DIR}/host-headers)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/host-headers)
