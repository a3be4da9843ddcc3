# Runs the configuration check on a document and passes only if it fails with EXPECTED in its
# output: a check that exits 0, or fails with another text, fails the test.
execute_process(COMMAND "${CHECK}" "${WRAPPER}" "${SHELL}" "${CAPABILITY}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(status EQUAL 0)
  message(FATAL_ERROR "the check accepted ${WRAPPER}")
endif()
string(FIND "${out}${err}" "${EXPECTED}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "expected \"${EXPECTED}\" in:\n${out}${err}")
endif()
