# Run as a test (cmake -DSOURCE_DIR=... -P): fails when plug-in code calls
# JUCE's XML or JSON parsers itself instead of going through XmlReader and
# JsonReader, which check size, UTF-8 and nesting first.

cmake_minimum_required(VERSION 3.22)

file(GLOB_RECURSE sources
  ${SOURCE_DIR}/engine/*.cpp ${SOURCE_DIR}/engine/*.h
  ${SOURCE_DIR}/state/*.cpp ${SOURCE_DIR}/state/*.h
  ${SOURCE_DIR}/ui/*.cpp ${SOURCE_DIR}/ui/*.h)

set(xml_pattern "parseXML|XmlDocument|getXmlFromBinary")
set(json_pattern "JSON::parse|JSON::fromString")

set(offences "")
foreach(source ${sources})
  file(RELATIVE_PATH name ${SOURCE_DIR} ${source})
  if(name STREQUAL "state/XmlReader.cpp" OR name STREQUAL "state/JsonReader.cpp")
    continue()
  endif()
  set(pattern "${xml_pattern}|${json_pattern}")
  file(STRINGS ${source} lines REGEX "${pattern}")
  foreach(line ${lines})
    string(STRIP "${line}" line)
    if(NOT line MATCHES "^//")
      list(APPEND offences "${name}: ${line}")
    endif()
  endforeach()
endforeach()

if(offences)
  list(JOIN offences "\n  " text)
  message(FATAL_ERROR "Outside input parsed around XmlReader/JsonReader:\n  ${text}")
endif()
