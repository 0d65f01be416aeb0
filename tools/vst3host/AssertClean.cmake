# After the end-to-end runs: the HOME they were started with (UNTOUCHED) must
# not exist, and the temporary folder (EMPTIED) must hold nothing, since every
# run removes the throw-away HOME it made.
if(EXISTS "${UNTOUCHED}")
  message(FATAL_ERROR "${UNTOUCHED} exists: a run wrote into the HOME it was started with")
endif()
file(GLOB left "${EMPTIED}/*")
if(left)
  message(FATAL_ERROR "left behind in ${EMPTIED}: ${left}")
endif()
message(STATUS "${UNTOUCHED} untouched, ${EMPTIED} empty")
