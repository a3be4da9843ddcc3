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
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit
                       ENVIRONMENT "LSAN_OPTIONS=${VIMO_LSAN_OPTIONS}")
endfunction()

# vimo_fuzz_target(NAME SOURCES ... LIBS ...): a libFuzzer harness, built only in the fuzz preset
# (clang). It is registered with ctest (label fuzz) as a short run that starts from the target's
# checked-in seeds (tests/fuzz/seeds/NAME, written by tests/fuzz/make_seeds.py) and keeps what it
# finds in the build tree, so CI reaches the deep paths of each reader within seconds and finds
# crashes and sanitizer reports early. Longer campaigns: bench/fuzz/README.md.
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
  set(seeds "${PROJECT_SOURCE_DIR}/tests/fuzz/seeds/${name}")
  if(NOT IS_DIRECTORY "${seeds}")
    message(FATAL_ERROR "fuzz target ${name} has no seeds in ${seeds}: run tests/fuzz/make_seeds.py")
  endif()
  file(MAKE_DIRECTORY "${corpus}")
  # libFuzzer writes new inputs to the first folder only; the seeds are read, never changed.
  # The environment's VIMO_FUZZ_SECONDS, read when the test runs, overrides the cached default.
  add_test(NAME ${name}
           COMMAND sh -c "exec \"$0\" -max_total_time=\${VIMO_FUZZ_SECONDS:-${VIMO_FUZZ_SECONDS}} -rss_limit_mb=2048 -timeout=10 \"$1\" \"$2\""
                   $<TARGET_FILE:${name}> "${corpus}" "${seeds}")
  set_tests_properties(${name} PROPERTIES LABELS fuzz)
endfunction()

# vimo_e2e_test(NAME FILES test_x.py... [PROGRAMS target...] [TIMEOUT seconds]): one ctest test
# "e2e_NAME" (label e2e) that runs pytest on FILES through tests/e2e/run, in a network namespace
# with only loopback. Tests find the PROGRAMS' paths by target name in the `programs` fixture.
# ctest runs separate vimo_e2e_test()s in parallel; the files of one run one after the other.
set(VIMO_E2E_PYTHON /usr/bin/python3 CACHE FILEPATH "Python with pytest for the end-to-end tests")
function(vimo_e2e_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "FILES;PROGRAMS" ${ARGN})
  if(VIMO_FUZZ)
    return()  # the fuzz build makes only the harnesses
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  # A sanitizer build runs the programs several times slower; the harness stretches its own
  # deadlines by the same factor (vimo_e2e.TIME_SCALE).
  set(sanitized 0)
  if(VIMO_SANITIZE)
    set(sanitized 1)
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 4")
  endif()
  set(files "")
  foreach(file IN LISTS ARG_FILES)
    list(APPEND files "${CMAKE_CURRENT_SOURCE_DIR}/${file}")
  endforeach()
  set(programs "")
  foreach(target IN LISTS ARG_PROGRAMS)
    string(APPEND programs "${target}=$<TARGET_FILE:${target}>\\;")
  endforeach()
  # Each test's files (program output, screenshots, HOME) stay in the build tree for a look
  # after a failure; pytest empties the folder when the test runs again.
  add_test(NAME e2e_${name}
           COMMAND "${PROJECT_SOURCE_DIR}/tests/e2e/run" --basetemp=${CMAKE_CURRENT_BINARY_DIR}/e2e_${name}-files
                   ${files}
           WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}/tests/e2e")
  set_tests_properties(e2e_${name} PROPERTIES
    LABELS e2e TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "VIMO_E2E_PYTHON=${VIMO_E2E_PYTHON};VIMO_E2E_PROGRAMS=${programs};VIMO_E2E_SANITIZED=${sanitized}")
endfunction()
