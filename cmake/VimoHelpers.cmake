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

# vimo_e2e_test(NAME FILES test_x.py... [PROGRAMS target...] [TIMEOUT seconds] [SHARDS n]): one
# ctest test "e2e_NAME" (label e2e) that runs pytest on FILES through tests/e2e/run, in a network
# namespace with only loopback. Tests find the PROGRAMS' paths by target name in the `programs`
# fixture. ctest runs separate vimo_e2e_test()s in parallel; the files of one run one after the
# other.
#
# SHARDS n registers n tests e2e_NAME_1 .. e2e_NAME_n instead, which ctest runs side by side:
# shard k runs the k-th of every n tests of FILES in pytest's order (VIMO_E2E_SHARD=k/n, read by
# tests/e2e/conftest.py), with a files folder of its own. A program of PROGRAMS made with
# vimo_e2e_app() gets a copy for each shard after the first (under shard-<k>/ of the binary dir):
# a test rebuilds its variant for its own server and then runs it, which two shards must not do
# to one program at once. The tests still find the copy under the variant's target name. TIMEOUT
# is each shard's.
set(VIMO_E2E_PYTHON /usr/bin/python3 CACHE FILEPATH "Python with pytest for the end-to-end tests")
function(vimo_e2e_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT;SHARDS" "FILES;PROGRAMS" ${ARGN})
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
  if(NOT ARG_SHARDS)
    set(cost ${ARG_TIMEOUT})
    _vimo_e2e_add_test(e2e_${name} "" "${ARG_PROGRAMS}")
    return()
  endif()
  math(EXPR cost "${ARG_TIMEOUT} / ${ARG_SHARDS}")
  foreach(shard RANGE 1 ${ARG_SHARDS})
    set(programs "")
    foreach(target IN LISTS ARG_PROGRAMS)
      get_property(variant TARGET ${target} PROPERTY VIMO_E2E_APP_FLAGS SET)
      if(variant AND shard GREATER 1)
        # The first shard runs the variant itself.
        get_target_property(flags ${target} VIMO_E2E_APP_FLAGS)
        vimo_e2e_app(${target}-shard-${shard} ${flags}
                     FOLDER "${CMAKE_CURRENT_BINARY_DIR}/shard-${shard}")
        list(APPEND programs "${target}=${target}-shard-${shard}")
      else()
        list(APPEND programs "${target}")
      endif()
    endforeach()
    _vimo_e2e_add_test(e2e_${name}_${shard} "${shard}/${ARG_SHARDS}" "${programs}")
  endforeach()
endfunction()

# The ctest test `test` of vimo_e2e_test(), running pytest on `files` (with the time limit, cost
# and `sanitized` of the caller's scope), shard `shard` ("k/n", or "" for all the tests).
# `programs`: targets, or name=target where the tests know a program by a name other than its
# target's.
function(_vimo_e2e_add_test test shard programs)
  set(table "")
  foreach(entry IN LISTS programs)
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 known_as)
    list(GET pair -1 target)
    string(APPEND table "${known_as}=$<TARGET_FILE:${target}>\\;")
  endforeach()
  # Each test's files (program output, screenshots, HOME) stay in the build tree for a look
  # after a failure; pytest empties the folder when the test runs again.
  add_test(NAME ${test}
           COMMAND "${PROJECT_SOURCE_DIR}/tests/e2e/run" --basetemp=${CMAKE_CURRENT_BINARY_DIR}/${test}-files
                   ${files}
           WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}/tests/e2e")
  # ctest starts the costliest tests first; until it has timed them (a first run), the share of
  # the time limit stands in for their length, so the long suites do not start last.
  set_tests_properties(${test} PROPERTIES
    LABELS e2e TIMEOUT ${ARG_TIMEOUT} COST ${cost}
    ENVIRONMENT "VIMO_E2E_PYTHON=${VIMO_E2E_PYTHON};VIMO_E2E_PROGRAMS=${table};VIMO_E2E_SANITIZED=${sanitized};VIMO_E2E_SHARD=${shard}")
endfunction()
