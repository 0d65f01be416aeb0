# The resource table BinaryData (static library korvane_resources): the three
# Open Sans faces the interface reads and the package's licence text, taken
# from Debian's installed fonts-open-sans at build time (no font is kept in the
# repository), and the two icons in resources/icons (tools/make-icons.py).

set(KORVANE_OPEN_SANS_DIR "/usr/share/fonts/truetype/open-sans" CACHE PATH
    "Folder of the installed Open Sans faces (Debian package fonts-open-sans)")
set(KORVANE_OPEN_SANS_COPYRIGHT "/usr/share/doc/fonts-open-sans/copyright" CACHE FILEPATH
    "Copyright file of the installed Open Sans package")
set(KORVANE_APACHE_LICENCE "/usr/share/common-licenses/Apache-2.0" CACHE FILEPATH
    "Full text of the licence the Open Sans package names")

set(resources_out "${PROJECT_BINARY_DIR}/resources")
file(MAKE_DIRECTORY "${resources_out}")

# Installed file name -> embedded file name (the embedded name sets the
# resource's identifier: OpenSans-SemiBold.ttf becomes OpenSansSemiBold_ttf).
set(open_sans_faces
  "OpenSans-Regular.ttf:OpenSans-Regular.ttf"
  "OpenSans-Semibold.ttf:OpenSans-SemiBold.ttf"
  "OpenSans-Bold.ttf:OpenSans-Bold.ttf")

set(resource_files)
foreach(pair IN LISTS open_sans_faces)
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 installed)
  list(GET pair 1 embedded)
  set(source "${KORVANE_OPEN_SANS_DIR}/${installed}")
  if(NOT EXISTS "${source}")
    message(FATAL_ERROR "${source} is missing: install the Debian package fonts-open-sans (tools/install-deps.sh)")
  endif()
  add_custom_command(OUTPUT "${resources_out}/${embedded}"
    COMMAND ${CMAKE_COMMAND} -E copy "${source}" "${resources_out}/${embedded}"
    DEPENDS "${source}"
    VERBATIM)
  list(APPEND resource_files "${resources_out}/${embedded}")
endforeach()

foreach(source IN ITEMS "${KORVANE_OPEN_SANS_COPYRIGHT}" "${KORVANE_APACHE_LICENCE}")
  if(NOT EXISTS "${source}")
    message(FATAL_ERROR "${source} is missing: the Open Sans licence text cannot be embedded")
  endif()
endforeach()
add_custom_command(OUTPUT "${resources_out}/OpenSans-LICENSE.txt"
  COMMAND ${CMAKE_COMMAND} "-DOUTPUT=${resources_out}/OpenSans-LICENSE.txt"
          "-DINPUTS=${KORVANE_OPEN_SANS_COPYRIGHT}|${KORVANE_APACHE_LICENCE}"
          -P "${CMAKE_CURRENT_LIST_DIR}/ConcatFiles.cmake"
  DEPENDS "${KORVANE_OPEN_SANS_COPYRIGHT}" "${KORVANE_APACHE_LICENCE}"
          "${CMAKE_CURRENT_LIST_DIR}/ConcatFiles.cmake"
  VERBATIM)
list(APPEND resource_files "${resources_out}/OpenSans-LICENSE.txt")

list(APPEND resource_files
  "${CMAKE_CURRENT_SOURCE_DIR}/resources/icons/icon_large.png"
  "${CMAKE_CURRENT_SOURCE_DIR}/resources/icons/icon_small.png")

# juceaide writes one BinaryDataN.cpp per file and the header BinaryData.h.
set(binary_data_dir "${PROJECT_BINARY_DIR}/juce_binarydata_korvane_resources/JuceLibraryCode")
file(MAKE_DIRECTORY "${binary_data_dir}")
set(binary_data_outputs "${binary_data_dir}/BinaryData.h")
list(LENGTH resource_files resource_count)
foreach(index RANGE 1 ${resource_count})
  list(APPEND binary_data_outputs "${binary_data_dir}/BinaryData${index}.cpp")
endforeach()
list(JOIN resource_files "\n" resource_list)
file(WRITE "${binary_data_dir}/input_file_list" "${resource_list}\n")

add_custom_command(OUTPUT ${binary_data_outputs}
  COMMAND juce::juceaide binarydata BinaryData BinaryData.h "${binary_data_dir}"
          "${binary_data_dir}/input_file_list"
  DEPENDS "${binary_data_dir}/input_file_list" ${resource_files}
  VERBATIM)

add_library(korvane_resources STATIC ${binary_data_outputs})
set_target_properties(korvane_resources PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(korvane_resources INTERFACE "${binary_data_dir}")
