# Cross build for 32-bit Windows with Debian's mingw-w64. No emulator: 32-bit
# programs are built and linked here but not run.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QL_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
