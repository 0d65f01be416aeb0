# cmake -DOUTPUT=file -DINPUTS="a|b|c" -P ConcatFiles.cmake
# Writes the inputs one after another, separated by a blank line.
string(REPLACE "|" ";" inputs "${INPUTS}")
set(text "")
foreach(input IN LISTS inputs)
  file(READ "${input}" part)
  if(NOT text STREQUAL "")
    string(APPEND text "\n")
  endif()
  string(APPEND text "${part}")
endforeach()
file(WRITE "${OUTPUT}" "${text}")
