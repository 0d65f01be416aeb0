# Fails when DIR exists: the end-to-end runs must never write into the HOME
# they were started with.
if(EXISTS "${DIR}")
  message(FATAL_ERROR "${DIR} exists: a run wrote into the HOME it was started with")
endif()
message(STATUS "${DIR} was not touched")
