# Cross build for 64-bit Windows with Debian's mingw-w64. Programs built for
# the host's use (try_run checks, tests through ctest) run under Wine.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QL_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)

get_filename_component(CMAKE_CROSSCOMPILING_EMULATOR
  "${CMAKE_CURRENT_LIST_DIR}/../../scripts/wine-run" ABSOLUTE)
