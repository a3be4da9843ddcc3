# Adds every direct child folder of the current source folder that has a CMakeLists.txt, in name
# order. Each subsystem owns its folder's build file, so adding a subsystem touches no parent file.
function(vimo_add_child_directories)
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY "${child}" AND EXISTS "${child}/CMakeLists.txt")
      add_subdirectory("${child}")
    endif()
  endforeach()
endfunction()

# vimo_unit_test(NAME sources... LIBS libs...): one GoogleTest executable registered with ctest.
function(vimo_unit_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} vimo_test_support GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
endfunction()

# vimo_fuzz_target(NAME SOURCES ... LIBS ...): a libFuzzer harness, built only in the fuzz preset
# (clang). It is registered with ctest (label fuzz) as a short run from an empty corpus, so CI finds
# crashes and sanitizer reports early; longer runs are a matter of running the binary by hand.
set(VIMO_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzz target runs under ctest")
function(vimo_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT VIMO_FUZZ)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  add_dependencies(vimo_fuzz_all ${name})
  set(corpus "${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus")
  file(MAKE_DIRECTORY "${corpus}")
  add_test(NAME ${name}
           COMMAND ${name} -max_total_time=${VIMO_FUZZ_SECONDS} -rss_limit_mb=2048 -timeout=10 "${corpus}")
  set_tests_properties(${name} PROPERTIES LABELS fuzz)
endfunction()
