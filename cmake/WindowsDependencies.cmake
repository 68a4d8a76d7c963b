# The Windows build's third-party libraries: zlib from the mingw sysroot,
# liblzma, libarchive and minizip cross-built statically into QL_WINDOWS_DEPS
# by scripts/build-windows-deps. The static libraries do not name what they
# need themselves.
find_package(LibLZMA REQUIRED)
set_property(TARGET LibArchive::LibArchive APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS LIBARCHIVE_STATIC)
set_property(TARGET LibArchive::LibArchive APPEND PROPERTY INTERFACE_LINK_LIBRARIES LibLZMA::LibLZMA ZLIB::ZLIB)
set_property(TARGET PkgConfig::MINIZIP APPEND PROPERTY INTERFACE_LINK_LIBRARIES ZLIB::ZLIB)
