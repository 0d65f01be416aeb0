# The plug-in and everything that shares its JUCE build: the VST3 module, the
# JUCE test binary and the benchmarks all link the shared-code library
# "Korvane" that juce_add_plugin makes, so JUCE is compiled once.

include(${CMAKE_CURRENT_LIST_DIR}/Resources.cmake)

juce_add_plugin(Korvane
  PRODUCT_NAME "Korvane"
  COMPANY_NAME "Ostrel"
  VERSION 0.0.62
  PLUGIN_MANUFACTURER_CODE Ostr
  PLUGIN_CODE Kvrn
  FORMATS VST3
  IS_SYNTH FALSE
  NEEDS_MIDI_INPUT FALSE
  NEEDS_MIDI_OUTPUT FALSE
  IS_MIDI_EFFECT FALSE
  EDITOR_WANTS_KEYBOARD_FOCUS TRUE
  VST3_CATEGORIES Fx
  NEEDS_CURL TRUE
  NEEDS_WEB_BROWSER FALSE
  COPY_PLUGIN_AFTER_BUILD FALSE)

file(GLOB_RECURSE KORVANE_APP_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/engine/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/engine/*.h
  ${CMAKE_CURRENT_SOURCE_DIR}/state/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/state/*.h
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/ui/*.h)
target_sources(Korvane PRIVATE ${KORVANE_APP_SOURCES})
target_include_directories(Korvane PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
# GCC 12 reports a false dangling-pointer warning inside JUCE's ListenerList.
target_compile_options(Korvane PRIVATE -Wno-dangling-pointer)

target_compile_definitions(Korvane PUBLIC
  JUCE_WEB_BROWSER=0
  JUCE_VST3_CAN_REPLACE_VST2=0
  JUCE_DISPLAY_SPLASH_SCREEN=0
  # Impulse responses are WAV or AIFF; Debian's JUCE would otherwise need the
  # system FLAC and Ogg Vorbis libraries in every binary.
  JUCE_USE_FLAC=0
  JUCE_USE_OGGVORBIS=0
  JUCE_REPORT_APP_USAGE=0
  JUCE_MODAL_LOOPS_PERMITTED=0
  JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

# Module tile pictures are decoded through libpng and libjpeg directly (see
# ui/panels/Thumbnail.cpp); JUCE uses the same system libraries.
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
# The catalogue client drives libcurl itself (ui/library/CatalogueHttp.cpp).
find_package(CURL REQUIRED)

target_link_libraries(Korvane
  PRIVATE
    PNG::PNG
    JPEG::JPEG
    CURL::libcurl
    juce::juce_audio_utils
    juce::juce_audio_processors
    juce::juce_audio_formats
    juce::juce_dsp
    juce::juce_gui_extra
  PUBLIC
    korvane_nam
    korvane_resources
    juce::juce_recommended_config_flags
    juce::juce_recommended_warning_flags)

# Consumers of the shared code (tests, benchmarks) see the same JUCE headers
# and the same configuration macros as the plug-in.
target_include_directories(Korvane INTERFACE $<TARGET_PROPERTY:Korvane,INCLUDE_DIRECTORIES>)
target_compile_definitions(Korvane INTERFACE $<TARGET_PROPERTY:Korvane,COMPILE_DEFINITIONS>)

# Local stand-in for the online catalogue, for the tests and for trying the
# client by hand.
add_subdirectory(${CMAKE_CURRENT_SOURCE_DIR}/tools/fakecatalogue ${PROJECT_BINARY_DIR}/tools/fakecatalogue)

# The JUCE test binary: HOME points at a temporary folder before JUCE starts.
file(GLOB KORVANE_TEST_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/juce/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/juce/*.h
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/*.h)
add_executable(korvane_tests ${KORVANE_TEST_SOURCES})
target_include_directories(korvane_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
target_link_libraries(korvane_tests PRIVATE Korvane korvane_fixtures korvane_fake_catalogue GTest::gtest
  PNG::PNG) # the picture tests write PNGs of every format through libpng
gtest_discover_tests(korvane_tests DISCOVERY_TIMEOUT 120 PROPERTIES LABELS juce)

# `cmake --install` copies the bundle into the installing user's ~/.vst3.
install(CODE "
  set(bundle \"${PROJECT_BINARY_DIR}/Korvane_artefacts/\${CMAKE_INSTALL_CONFIG_NAME}/VST3/Korvane.vst3\")
  if(NOT EXISTS \"\${bundle}\")
    set(bundle \"${PROJECT_BINARY_DIR}/Korvane_artefacts/VST3/Korvane.vst3\")
  endif()
  file(REMOVE_RECURSE \"\$ENV{HOME}/.vst3/Korvane.vst3\")
  file(COPY \"\${bundle}\" DESTINATION \"\$ENV{HOME}/.vst3\" USE_SOURCE_PERMISSIONS)
  message(STATUS \"Installed Korvane.vst3 into \$ENV{HOME}/.vst3\")
")

# Headless VST3 host that loads the built bundle the way a DAW does.
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tools/vst3host/CMakeLists.txt)
  add_subdirectory(tools/vst3host)
endif()

# Page snapshots of the interface, rendered offscreen to PNG.
add_subdirectory(tools/snapshot)
