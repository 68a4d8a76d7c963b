# The Windows build's third-party libraries: zlib from the mingw sysroot,
# liblzma, libarchive and minizip cross-built statically into QL_WINDOWS_DEPS
# by scripts/build-windows-deps. Static libarchive names the libraries it
# was built with.
target_compile_definitions(LibArchive::LibArchive INTERFACE LIBARCHIVE_STATIC)
find_library(QL_LZMA_LIBRARY NAMES lzma REQUIRED)
target_link_libraries(LibArchive::LibArchive INTERFACE ${QL_LZMA_LIBRARY} ZLIB::ZLIB)
