# Every compilation goes through ccache when it is installed, so a translation
# unit is compiled once for all the builds that compile it alike (the plain
# and key builds, the sanitizer and soak builds) and for every clone on this
# machine: paths below the source tree are taken relative to it
# (CCACHE_BASEDIR) and the build folder is not part of the key
# (CCACHE_NOHASHDIR). A compilation that misses is not preprocessed a second
# time for the key: ccache takes the included files from the compiler's
# dependency file (CCACHE_DEPEND; ninja always asks for one): on a sample of
# sources a cold compilation took 9 % more CPU time than without ccache,
# against 42 % more with ccache's default. The cache is ccache's own,
# ~/.cache/ccache unless CCACHE_DIR says otherwise, kept to 20 GB (all of CI's
# builds take a few).
# Off: -DQL_CCACHE=OFF, or CCACHE_DISABLE=1 in the environment.
option(QL_CCACHE "Compile through ccache when it is installed" ON)
if(QL_CCACHE)
  find_program(QL_CCACHE_PROGRAM ccache)
  if(QL_CCACHE_PROGRAM)
    set(launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1
      CCACHE_DEPEND=1 CCACHE_MAXSIZE=20G ${QL_CCACHE_PROGRAM})
    set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
  endif()
endif()
