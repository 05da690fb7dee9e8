# Writes the systemd user units from their templates beside this file.
#
# Included by the install script, and run on its own to write the build
# tree's copy, whose ExecStart names the service just built:
#
#   cmake -DSCRIVA_UNIT_EXECUTABLE=PATH -DSCRIVA_UNIT_OUTPUT_DIR=DIR -P units.cmake

# scriva_unit_quoted_path(OUT PATH) sets OUT to PATH as the program word of
# a unit file's command line: '%' doubled (else it starts a specifier), and
# quoted when it holds white space, a quote or a backslash. ('$' needs no
# care: the manager expands variables in the arguments, not in the program.)
function(scriva_unit_quoted_path out path)
  string(REPLACE "%" "%%" word "${path}")
  if(word MATCHES "[ \t\"'\\\\]")
    string(REPLACE "\\" "\\\\" word "${word}")
    string(REPLACE "\"" "\\\"" word "${word}")
    set(word "\"${word}\"")
  endif()
  set(${out} "${word}" PARENT_SCOPE)
endfunction()

# scriva_write_user_units(OUTPUT_DIR EXECUTABLE) writes scriva-importer.socket
# and scriva-importer.service into OUTPUT_DIR, the service starting the
# program at EXECUTABLE (an absolute path).
function(scriva_write_user_units outputDir executable)
  if(NOT IS_ABSOLUTE "${executable}")
    message(FATAL_ERROR "The service's path must be absolute: ${executable}")
  endif()
  if(executable MATCHES "[\n\r]")
    message(FATAL_ERROR "The service's path holds a line break")
  endif()
  scriva_unit_quoted_path(SCRIVA_IMPORTER_EXEC "${executable}")
  foreach(unit scriva-importer.socket scriva-importer.service)
    configure_file("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${unit}.in" "${outputDir}/${unit}" @ONLY)
  endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT SCRIVA_UNIT_EXECUTABLE OR NOT SCRIVA_UNIT_OUTPUT_DIR)
    message(FATAL_ERROR "Usage: cmake -DSCRIVA_UNIT_EXECUTABLE=PATH -DSCRIVA_UNIT_OUTPUT_DIR=DIR -P units.cmake")
  endif()
  scriva_write_user_units("${SCRIVA_UNIT_OUTPUT_DIR}" "${SCRIVA_UNIT_EXECUTABLE}")
endif()
