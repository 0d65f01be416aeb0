# Run as a test (cmake -DTOOL=... -DWORK=... -P): a command-line tool answers
# --help with its usage on standard output (exit 0) and an unknown option
# with its usage on standard error (exit 2), and writes nothing either way.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
foreach(case "--help|0|out" "--no-such-option|2|err")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 argument)
  list(GET case 1 expected)
  list(GET case 2 stream)
  execute_process(COMMAND ${TOOL} ${argument} WORKING_DIRECTORY "${WORK}"
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT code STREQUAL expected)
    message(FATAL_ERROR "${TOOL} ${argument}: exit ${code}, expected ${expected}\n${out}${err}")
  endif()
  if(NOT "${${stream}}" MATCHES "usage:")
    message(FATAL_ERROR "${TOOL} ${argument}: no usage on std${stream}\n${out}${err}")
  endif()
  file(GLOB_RECURSE written LIST_DIRECTORIES true "${WORK}/*")
  if(written)
    message(FATAL_ERROR "${TOOL} ${argument} wrote: ${written}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
