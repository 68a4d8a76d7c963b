# ql_library(name folder deps...): a static library of every .cpp in folder,
# or in each of several folders joined by "+" (sources are globbed, so adding a file needs no edit here). A folder with no
# sources yet gives an interface library, so that dependents still link.
function(ql_library name folder)
  string(REPLACE "+" ";" folders ${folder})
  list(TRANSFORM folders APPEND /*.cpp)
  list(TRANSFORM folders PREPEND ${CMAKE_SOURCE_DIR}/)
  file(GLOB sources CONFIGURE_DEPENDS ${folders})
  list(FILTER sources EXCLUDE REGEX ".*/main\\.cpp$")
  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC ${ARGN})
    # The subsystem libraries refer to each other in cycles; let the linker
    # see each cycle often enough to resolve every symbol.
    set_property(TARGET ${name} PROPERTY LINK_INTERFACE_MULTIPLICITY 4)
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()

# ql_test_folder(folder deps...): one GoogleTest program of every *_test.cpp
# in tests/folder, registered with CTest test by test. Files under
# tests/support are shared by every test program. The files named in
# QL_UNBUILT_TESTS are left out, and in the Windows build those in
# QL_POSIX_ONLY_TESTS too; there the tests are listed when ctest runs (through
# the Wine emulator) rather than after each link.
function(ql_test_folder folder)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${folder}/*_test.cpp)
  set(excluded_tests ${QL_UNBUILT_TESTS})
  if(WIN32)
    list(APPEND excluded_tests ${QL_POSIX_ONLY_TESTS})
  endif()
  foreach(excluded ${excluded_tests})
    list(REMOVE_ITEM sources ${CMAKE_SOURCE_DIR}/tests/${excluded})
  endforeach()
  if(NOT sources)
    return()
  endif()
  set(name test_${folder})
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARGN} ql_test_support GTest::gtest_main GTest::gmock)
  if(WIN32)
    set(discovery DISCOVERY_MODE PRE_TEST)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 ${discovery}
    PROPERTIES ENVIRONMENT "QL_SOURCE_DIR=${CMAKE_SOURCE_DIR};QL_BINARY_DIR=${CMAKE_BINARY_DIR}")
endfunction()

# ql_tests_use(program test_targets...): the test programs named start
# program, so it is built before them whichever target is asked for. The test
# targets exist only once the top-level folder has read tests/, so the
# dependency is added at the end of the configuration (the values are written
# into the deferred call here).
function(ql_tests_use program)
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY \"${CMAKE_SOURCE_DIR}\" CALL ql_add_test_dependency ${program} ${ARGN})")
endfunction()

function(ql_add_test_dependency program)
  foreach(test_target ${ARGN})
    if(TARGET ${test_target} AND TARGET ${program})
      add_dependencies(${test_target} ${program})
    endif()
  endforeach()
endfunction()

# ql_version_resource(target text description [ROOM characters]): a Windows
# program's version block from windres, with the "FileVersion" text as given
# ("2, 0, 0, 1") and the same four numbers as its fixed file version. ROOM
# adds a "Comments" text of that many blanks, so that stamp_version can later
# write a larger block in the resource's place.
function(ql_version_resource target text description)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "ROOM" "")
  string(REGEX REPLACE "[^0-9]+" "," numbers "${text}")
  set(QL_RC_NUMBERS "${numbers}")
  set(QL_RC_TEXT "${text}")
  set(QL_RC_DESCRIPTION "${description}")
  set(QL_RC_MORE_VALUES "")
  if(arg_ROOM)
    string(REPEAT " " ${arg_ROOM} blanks)
    set(QL_RC_MORE_VALUES "VALUE \"Comments\", \"${blanks}\"")
  endif()
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/VersionResource.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()

# ql_manifest_resource(target manifest): the application manifest file as
# the Windows program's RT_MANIFEST resource.
function(ql_manifest_resource target manifest)
  set(QL_RC_MANIFEST "${manifest}")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_manifest.rc)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/ManifestResource.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS ${manifest})
endfunction()
