# Run as a test (cmake -DSOURCE_DIR=... -DWORK=... -DGENERATOR=... -P): a
# project that takes Korvane in with add_subdirectory configures, so every
# file of Korvane's is named from Korvane's own root.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(WRITE "${WORK}/CMakeLists.txt"
  "cmake_minimum_required(VERSION 3.22)\n"
  "project(Outer LANGUAGES C CXX)\n"
  "add_subdirectory(\"${SOURCE_DIR}\" korvane)\n")
execute_process(COMMAND ${CMAKE_COMMAND} -S "${WORK}" -B "${WORK}/build" -G "${GENERATOR}" -DKORVANE_BUILD_BENCH=ON
  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "configuring a project that adds Korvane as a subdirectory failed:\n${out}${err}")
endif()
file(REMOVE_RECURSE "${WORK}")
