# Shared part of the mingw-w64 toolchain files. The including file sets
# QL_MINGW_TRIPLE (x86_64-w64-mingw32 or i686-w64-mingw32) and
# CMAKE_SYSTEM_PROCESSOR before including this one.
#
# Debian's mingw-w64 compilers come in two thread models; the -posix ones give
# std::thread and std::mutex through winpthreads.
#
# Libraries are searched in the mingw sysroot (/usr/<triple>) and in the
# prefix of the cross-built third-party libraries, QL_DEPS (made by
# scripts/build-deps windows-<arch>; by default in its cache), never in the
# host's folders.

set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${QL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QL_MINGW_TRIPLE}-windres)

include(${CMAKE_CURRENT_LIST_DIR}/../DepsPrefix.cmake)
ql_deps_prefix(windows-${CMAKE_SYSTEM_PROCESSOR})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QL_DEPS)

set(QL_MINGW_SYSROOT /usr/${QL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${QL_DEPS} ${QL_MINGW_SYSROOT})
list(PREPEND CMAKE_PREFIX_PATH ${QL_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the .pc files of the sysroot and of the deps prefix only.
set(ENV{PKG_CONFIG_LIBDIR} "${QL_DEPS}/lib/pkgconfig:${QL_MINGW_SYSROOT}/lib/pkgconfig")
unset(ENV{PKG_CONFIG_PATH})

# Programs import only Windows' own DLLs: the C++ runtime, libgcc and
# winpthreads are linked in. The sysroot ships zlib both as a DLL import
# library and as a static one; FindZLIB takes the static one.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
set(ZLIB_USE_STATIC_LIBS ON)
