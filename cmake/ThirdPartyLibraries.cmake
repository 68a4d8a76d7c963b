# liblzma and libarchive, the same in both builds: static libraries in
# QL_DEPS, built from Debian's sources by scripts/build-deps. The static
# libraries do not name what they need themselves.
set(ql_deps_target linux)
if(WIN32)
  set(ql_deps_target windows-${CMAKE_SYSTEM_PROCESSOR})
endif()
foreach(file include/lzma.h include/archive.h lib/liblzma.a lib/libarchive.a)
  if(NOT EXISTS "${QL_DEPS}/${file}")
    message(FATAL_ERROR "${QL_DEPS}/${file} is missing: build the libraries with "
      "scripts/build-deps ${ql_deps_target} \"${QL_DEPS}\" (or set QL_DEPS to where they are)")
  endif()
endforeach()

add_library(LibLZMA::LibLZMA STATIC IMPORTED)
set_target_properties(LibLZMA::LibLZMA PROPERTIES
  IMPORTED_LOCATION "${QL_DEPS}/lib/liblzma.a"
  INTERFACE_INCLUDE_DIRECTORIES "${QL_DEPS}/include"
  INTERFACE_COMPILE_DEFINITIONS LZMA_API_STATIC
  INTERFACE_LINK_LIBRARIES Threads::Threads)

add_library(LibArchive::LibArchive STATIC IMPORTED)
set_target_properties(LibArchive::LibArchive PROPERTIES
  IMPORTED_LOCATION "${QL_DEPS}/lib/libarchive.a"
  INTERFACE_INCLUDE_DIRECTORIES "${QL_DEPS}/include"
  INTERFACE_COMPILE_DEFINITIONS LIBARCHIVE_STATIC
  INTERFACE_LINK_LIBRARIES "LibLZMA::LibLZMA;ZLIB::ZLIB")
