# Configures and builds the project's configuration library in a scratch folder, the way a variant
# build does: a broken wrapper document chosen with VIMO_WRAPPER_CONFIG must stop the build with
# start-up's message, and VIMO_CHECK_CONFIG=OFF must let the same document through.
#   cmake -DSOURCE=<repo> -DSCRATCH=<folder> -DBROKEN=<document> -DEXPECTED=<text> -P this file
file(REMOVE_RECURSE "${SCRATCH}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${SCRATCH}" -G Ninja -DCMAKE_BUILD_TYPE=Debug
          -DVIMO_BUILD_TESTS=OFF "-DVIMO_WRAPPER_CONFIG=${BROKEN}"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configure failed:\n${out}${err}")
endif()
execute_process(
  COMMAND "${CMAKE_COMMAND}" --build "${SCRATCH}" --target vimo_config_documents -j 2
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(status EQUAL 0)
  message(FATAL_ERROR "the build accepted ${BROKEN}")
endif()
string(FIND "${out}${err}" "${EXPECTED}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "expected \"${EXPECTED}\" in the build output:\n${out}${err}")
endif()

execute_process(COMMAND "${CMAKE_COMMAND}" -DVIMO_CHECK_CONFIG=OFF "${SCRATCH}"
                RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
execute_process(
  COMMAND "${CMAKE_COMMAND}" --build "${SCRATCH}" --target vimo_config_documents -j 2
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "with VIMO_CHECK_CONFIG=OFF the build still failed:\n${out}${err}")
endif()
file(REMOVE_RECURSE "${SCRATCH}")
