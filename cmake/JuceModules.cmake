# JUCE comes from Debian's juce-modules-source package: its CMake helpers and
# juceaide as installed, its modules copied into the build folder with the
# project's own fixes (cmake/juce-patches/*.patch, applied in name order)
# applied to the copy. Everything here is built from that copy: plug-in,
# tests, tools, benchmarks, the ThreadSanitizer and fuzz builds.
#
# The copy is made again only when a patch, a file it touches or the
# package's version changes, so a re-configure costs nothing. A patch that no
# longer applies stops the configuration and leaves no copy behind.

set(KORVANE_JUCE_VERSION 7.0.5)

find_path(KORVANE_JUCE_CMAKE_DIR NAMES JUCEModuleSupport.cmake JUCEUtils.cmake
  PATH_SUFFIXES lib/${CMAKE_LIBRARY_ARCHITECTURE}/cmake/JUCE-${KORVANE_JUCE_VERSION}
                lib/cmake/JUCE-${KORVANE_JUCE_VERSION}
  DOC "CMake helpers of Debian's JUCE (juce-modules-source)")
find_path(KORVANE_JUCE_SOURCE_MODULES NAMES juce_core/juce_core.h juce_audio_plugin_client/juce_audio_plugin_client.h
  PATH_SUFFIXES share/juce/modules
  DOC "Modules of Debian's JUCE (juce-modules-source)")
find_program(KORVANE_PATCH_PROGRAM patch)
if(NOT KORVANE_JUCE_CMAKE_DIR OR NOT KORVANE_JUCE_SOURCE_MODULES)
  message(FATAL_ERROR "JUCE ${KORVANE_JUCE_VERSION} from Debian's juce-modules-source was not found "
                      "(tools/install-deps.sh installs it).")
endif()
if(NOT KORVANE_PATCH_PROGRAM)
  message(FATAL_ERROR "'patch' was not found: it applies the project's fixes to JUCE (tools/install-deps.sh installs it).")
endif()

file(STRINGS "${KORVANE_JUCE_SOURCE_MODULES}/juce_core/juce_core.h" korvane_juce_module_version
  REGEX "^[ \t]*version:[ \t]*[0-9.]+")
string(REGEX REPLACE "^[ \t]*version:[ \t]*" "" korvane_juce_module_version "${korvane_juce_module_version}")
if(NOT korvane_juce_module_version STREQUAL KORVANE_JUCE_VERSION)
  message(FATAL_ERROR "The JUCE modules in ${KORVANE_JUCE_SOURCE_MODULES} are version "
                      "'${korvane_juce_module_version}', the project's patches are for ${KORVANE_JUCE_VERSION}.")
endif()

file(GLOB korvane_juce_patches CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/juce-patches/*.patch")
list(SORT korvane_juce_patches)

# What the copy is made from: the package's version, each patch, and each
# file a patch touches as the package has it.
set(korvane_juce_stamp_text "modules ${KORVANE_JUCE_SOURCE_MODULES} ${korvane_juce_module_version}\n")
set(korvane_juce_inputs "${KORVANE_JUCE_SOURCE_MODULES}/juce_core/juce_core.h")
foreach(patch IN LISTS korvane_juce_patches)
  file(SHA256 "${patch}" hash)
  get_filename_component(name "${patch}" NAME)
  string(APPEND korvane_juce_stamp_text "patch ${name} ${hash}\n")
  list(APPEND korvane_juce_inputs "${patch}")
  file(STRINGS "${patch}" targets REGEX "^\\+\\+\\+ ")
  foreach(target IN LISTS targets)
    # "+++ b/path<tab>date": the path without its first component.
    string(REGEX REPLACE "^\\+\\+\\+ [^/]*/([^\t]*).*$" "\\1" target "${target}")
    set(original "${KORVANE_JUCE_SOURCE_MODULES}/${target}")
    if(NOT EXISTS "${original}")
      message(FATAL_ERROR "The JUCE patch ${name} changes ${target}, which Debian's JUCE no longer has.")
    endif()
    file(SHA256 "${original}" hash)
    string(APPEND korvane_juce_stamp_text "original ${target} ${hash}\n")
    list(APPEND korvane_juce_inputs "${original}")
  endforeach()
endforeach()
set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${korvane_juce_inputs})

set(KORVANE_JUCE_MODULES "${PROJECT_BINARY_DIR}/juce/modules")
set(korvane_juce_stamp "${PROJECT_BINARY_DIR}/juce/modules.stamp")
set(korvane_juce_stamp_old "")
if(EXISTS "${korvane_juce_stamp}")
  file(READ "${korvane_juce_stamp}" korvane_juce_stamp_old)
endif()

if(NOT korvane_juce_stamp_old STREQUAL korvane_juce_stamp_text OR NOT EXISTS "${KORVANE_JUCE_MODULES}/juce_core/juce_core.h")
  set(staging "${PROJECT_BINARY_DIR}/juce/modules.partial")
  file(REMOVE "${korvane_juce_stamp}")
  file(REMOVE_RECURSE "${KORVANE_JUCE_MODULES}" "${staging}")
  file(COPY "${KORVANE_JUCE_SOURCE_MODULES}/" DESTINATION "${staging}")
  # The copy keeps the package's file times; new ones make every JUCE unit
  # build again, also one whose file a patch no longer changes.
  file(GLOB_RECURSE copied "${staging}/*")
  file(TOUCH_NOCREATE ${copied})

  foreach(patch IN LISTS korvane_juce_patches)
    get_filename_component(name "${patch}" NAME)
    execute_process(
      COMMAND "${KORVANE_PATCH_PROGRAM}" -p1 --forward --batch --fuzz=0 --no-backup-if-mismatch -r - -i "${patch}"
      WORKING_DIRECTORY "${staging}"
      RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
      file(REMOVE_RECURSE "${staging}")
      message(FATAL_ERROR "The JUCE patch ${name} does not apply to Debian's JUCE ${korvane_juce_module_version} "
                          "(${KORVANE_JUCE_SOURCE_MODULES}):\n${output}")
    endif()
  endforeach()

  file(RENAME "${staging}" "${KORVANE_JUCE_MODULES}")
  file(WRITE "${korvane_juce_stamp}" "${korvane_juce_stamp_text}")
  list(LENGTH korvane_juce_patches count)
  message(STATUS "JUCE ${korvane_juce_module_version}: modules copied from ${KORVANE_JUCE_SOURCE_MODULES}, ${count} patch(es) applied")
endif()

# What Debian's JUCEConfig.cmake does, with the modules taken from the copy.
include("${KORVANE_JUCE_CMAKE_DIR}/LV2_HELPER.cmake")
if(NOT TARGET juce::juceaide)
  get_filename_component(korvane_juceaide "${KORVANE_JUCE_CMAKE_DIR}/../../juce/juceaide" ABSOLUTE)
  if(NOT EXISTS "${korvane_juceaide}")
    message(FATAL_ERROR "juceaide of Debian's JUCE was not found at ${korvane_juceaide}.")
  endif()
  add_executable(juce::juceaide IMPORTED)
  set_target_properties(juce::juceaide PROPERTIES IMPORTED_LOCATION "${korvane_juceaide}")
endif()
set(JUCE_MODULES_DIR "${KORVANE_JUCE_MODULES}" CACHE INTERNAL "The path to JUCE modules")
include("${KORVANE_JUCE_CMAKE_DIR}/JUCEModuleSupport.cmake")
include("${KORVANE_JUCE_CMAKE_DIR}/JUCEUtils.cmake")

foreach(module
    juce_analytics juce_audio_basics juce_audio_devices juce_audio_formats juce_audio_plugin_client
    juce_audio_processors juce_audio_utils juce_box2d juce_core juce_cryptography juce_data_structures
    juce_dsp juce_events juce_graphics juce_gui_basics juce_gui_extra juce_opengl juce_osc
    juce_product_unlocking juce_video)
  juce_add_module("${KORVANE_JUCE_MODULES}/${module}" ALIAS_NAMESPACE juce)
endforeach()
