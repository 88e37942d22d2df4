# The payload table for the build: reads launcher/payload_manifest.def, the
# one place where the rows are written, and sets in the including scope
#
#   LAUNCHER_PAYLOAD_RESOURCE_TYPES  the resource type of each row, in row order
#   LAUNCHER_PAYLOAD_RESOURCE_NAMES  the resource name of each row, in row order
#   LAUNCHER_PAYLOAD_FILES           the file name of each row, in row order
#
# The k-th entry of each list belongs to row k. Types and names go into the
# resource script as they stand, so each must be a plain word (a letter, then
# letters, digits or "_"); the build stops on one that is not.
#
# Every line of the file is a comment, empty, or one row exactly in the form
# PAYLOAD_ROW("type", "name", "file", Form, size, bytes); anything else stops
# the configuration, so that no row can be missed here while the compiler
# sees it. An edit of the file makes CMake configure again.
#
#   include(${PROJECT_SOURCE_DIR}/cmake/PayloadTable.cmake)
include_guard(DIRECTORY)

set(LAUNCHER_PAYLOAD_TABLE ${CMAKE_CURRENT_LIST_DIR}/../launcher/payload_manifest.def)
cmake_path(NORMAL_PATH LAUNCHER_PAYLOAD_TABLE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${LAUNCHER_PAYLOAD_TABLE})

function(_launcher_read_payload_table out_types out_names out_files)
  file(STRINGS ${LAUNCHER_PAYLOAD_TABLE} lines)
  set(q "\"([^\"\\\\]*)\"")
  set(row_pattern "^PAYLOAD_ROW\\(${q}, +${q}, +${q}, +(Compressed|Plain), +(-?[0-9]+), +([0-9]+)\\)$")
  set(types)
  set(names)
  set(files)
  set(line_number 0)
  foreach(line IN LISTS lines)
    math(EXPR line_number "${line_number} + 1")
    string(STRIP "${line}" text)
    if(text STREQUAL "" OR text MATCHES "^//")
      continue()
    endif()
    if(NOT text MATCHES "${row_pattern}")
      message(FATAL_ERROR "${LAUNCHER_PAYLOAD_TABLE}:${line_number}: not a row in the form "
                          "PAYLOAD_ROW(\"type\", \"name\", \"file\", Compressed|Plain, size, bytes): ${text}")
    endif()
    set(type "${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_2}")
    set(file "${CMAKE_MATCH_3}")
    foreach(word IN ITEMS "${type}" "${name}")
      if(NOT word MATCHES "^[A-Za-z][A-Za-z0-9_]*$")
        message(FATAL_ERROR "${LAUNCHER_PAYLOAD_TABLE}:${line_number}: \"${word}\" is not a plain word "
                            "(a letter, then letters, digits or _), which the resource script needs")
      endif()
    endforeach()
    list(APPEND types "${type}")
    list(APPEND names "${name}")
    list(APPEND files "${file}")
  endforeach()
  if(NOT files)
    message(FATAL_ERROR "${LAUNCHER_PAYLOAD_TABLE}: no rows")
  endif()
  set(${out_types} ${types} PARENT_SCOPE)
  set(${out_names} ${names} PARENT_SCOPE)
  set(${out_files} ${files} PARENT_SCOPE)
endfunction()

_launcher_read_payload_table(LAUNCHER_PAYLOAD_RESOURCE_TYPES LAUNCHER_PAYLOAD_RESOURCE_NAMES LAUNCHER_PAYLOAD_FILES)
