# The input check of a launcher's payload folder, before its resources are
# compiled.
#
#   include(${PROJECT_SOURCE_DIR}/cmake/PayloadCheck.cmake)
#   launcher_check_payload(<target> PAYLOAD_DIR <dir> STAMP_VARIABLE <var>
#                          [DEPENDS <targets>...])
#
# Runs payload-check on <dir> before <target> is built: the 25 payload files
# under their exact names, each in its stored form, no stray misnamed payload
# file. When the check fails the build stops with the file's name and what is
# wrong. Whenever the folder is checked anew the executable of <target> (and
# the unsigned copy that signing may keep beside it) is deleted first and made
# again from the checked payload, so that no launcher of an earlier payload is
# left behind by a build that fails at the check or at any later step. An
# unchanged folder is not checked again: a stamp in the build folder records
# the name, size and SHA-256 of every entry, so any change of content counts,
# whatever the modification times say.
#
# <var> is set to the stamp's path. The caller makes <target>'s resource
# script depend on it in place of the payload files (OBJECT_DEPENDS): the
# stamp changes whenever a payload file does, and a missing payload file is
# then reported by the check, with what is wrong, instead of by the build tool
# before anything runs (Ninja would stop with "missing and no known rule",
# leaving the old launcher in place). add_launcher_executable
# (cmake/Launcher.cmake) does so with CHECK_PAYLOAD. Call after <target>'s
# OUTPUT_NAME and RUNTIME_OUTPUT_DIRECTORY are set.
#
# Setting (cache variable):
#   LAUNCHER_PAYLOAD_CHECK    path of a payload-check program to use instead
#                             of the one this build makes
include_guard(GLOBAL)

set(LAUNCHER_PAYLOAD_CHECK "" CACHE FILEPATH "payload-check program to use (empty: the one this build makes)")

# The payload-check program, and what a command that runs it depends on.
function(_launcher_payload_check_tool out_program out_depends)
  if(LAUNCHER_PAYLOAD_CHECK)
    set(${out_program} ${LAUNCHER_PAYLOAD_CHECK} PARENT_SCOPE)
    set(${out_depends} "" PARENT_SCOPE)
  else()
    launcher_native_tool(program payload-check)
    set(${out_program} ${program} PARENT_SCOPE)
    set(${out_depends} launcher_native_tools PARENT_SCOPE)
  endif()
endfunction()

# Where <target>'s executable lands, without naming the target in a generator
# expression (that would make the check depend on the target it guards).
function(_launcher_executable_path out_var target)
  get_target_property(dir ${target} RUNTIME_OUTPUT_DIRECTORY)
  if(NOT dir)
    if(CMAKE_RUNTIME_OUTPUT_DIRECTORY)
      set(dir ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
    else()
      get_target_property(dir ${target} BINARY_DIR)
    endif()
  endif()
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  set(${out_var} ${dir}/${name}${CMAKE_EXECUTABLE_SUFFIX} PARENT_SCOPE)
endfunction()

# The unsigned copy kept beside the executable `path` (LAUNCHER_KEEP_UNSIGNED
# of cmake/Signing.cmake).
function(_launcher_unsigned_path out_var path)
  cmake_path(GET path PARENT_PATH dir)
  cmake_path(GET path STEM LAST_ONLY stem)
  cmake_path(GET path EXTENSION LAST_ONLY suffix)
  set(${out_var} ${dir}/${stem}-unsigned${suffix} PARENT_SCOPE)
endfunction()

function(launcher_check_payload target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "PAYLOAD_DIR;STAMP_VARIABLE" "DEPENDS")
  if(NOT ARG_PAYLOAD_DIR)
    message(FATAL_ERROR "launcher_check_payload(${target}): PAYLOAD_DIR is required")
  endif()
  if(NOT ARG_STAMP_VARIABLE)
    message(FATAL_ERROR "launcher_check_payload(${target}): STAMP_VARIABLE is required")
  endif()
  _launcher_payload_check_tool(program depends)
  _launcher_executable_path(executable ${target})
  _launcher_unsigned_path(unsigned ${executable})
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.payload-checked)
  # Always run: the check itself skips the work when the folder's contents
  # are those its stamp records, so an unchanged payload costs one reading of
  # the files. When it does check, it deletes the executable (and its
  # unsigned copy) first and rewrites the stamp, which the resource compile
  # and the link depend on: the launcher is then made again from the checked
  # payload, and if any later step fails no launcher of an earlier payload is
  # left under its name.
  add_custom_target(${target}_payload_check
    COMMAND ${program} --stamp ${stamp} --remove-when-checked ${executable}
            --remove-when-checked ${unsigned} ${ARG_PAYLOAD_DIR}
    BYPRODUCTS ${stamp}
    COMMENT "Checking the payload folder ${ARG_PAYLOAD_DIR}"
    VERBATIM)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${stamp})
  # The build record (cmake/BuildRecord.cmake) names the folder's files.
  set_property(TARGET ${target} PROPERTY LAUNCHER_PAYLOAD_DIR ${ARG_PAYLOAD_DIR})
  if(depends OR ARG_DEPENDS)
    add_dependencies(${target}_payload_check ${depends} ${ARG_DEPENDS})
  endif()
  add_dependencies(${target} ${target}_payload_check)
  set(${ARG_STAMP_VARIABLE} ${stamp} PARENT_SCOPE)
endfunction()
