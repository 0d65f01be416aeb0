# The readers of outside input and their test binary. The plug-in compiles the
# same sources as part of its shared code (state/); this binary holds only
# them and JUCE's core module.

set(KORVANE_READER_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/state/ExternalInput.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/state/ExternalInput.h
  ${CMAKE_CURRENT_SOURCE_DIR}/state/JsonReader.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/state/JsonReader.h
  ${CMAKE_CURRENT_SOURCE_DIR}/state/NumberText.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/state/NumberText.h
  ${CMAKE_CURRENT_SOURCE_DIR}/state/Utf8.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/state/Utf8.h
  ${CMAKE_CURRENT_SOURCE_DIR}/state/XmlReader.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/state/XmlReader.h
  ${CMAKE_CURRENT_SOURCE_DIR}/state/XmlWriter.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/state/XmlWriter.h)

file(GLOB KORVANE_READER_TEST_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/readers/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/readers/*.h)

juce_add_console_app(korvane_reader_tests PRODUCT_NAME "korvane_reader_tests")
target_sources(korvane_reader_tests PRIVATE ${KORVANE_READER_SOURCES} ${KORVANE_READER_TEST_SOURCES})
target_include_directories(korvane_reader_tests PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/tests)
target_compile_definitions(korvane_reader_tests PRIVATE
  JUCE_USE_CURL=0
  JUCE_WEB_BROWSER=0
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_REPORT_APP_USAGE=0)
target_link_libraries(korvane_reader_tests PRIVATE
  juce::juce_core
  juce::juce_recommended_config_flags
  GTest::gtest)
gtest_discover_tests(korvane_reader_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS readers)

# No plug-in code parses XML or JSON around the readers.
add_test(NAME ReadersAreTheOnlyWayIn
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR} -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/CheckReaders.cmake)
set_tests_properties(ReadersAreTheOnlyWayIn PROPERTIES LABELS readers)
