# The launcher executable: launcher code + the 25 payload files + the
# application manifest, linked into one static 32-bit GUI program.
#
#   include(${PROJECT_SOURCE_DIR}/cmake/Launcher.cmake)
#   add_launcher_executable(<target> PAYLOAD_DIR <dir>
#                           [OUTPUT_NAME <name>] [OUTPUT_DIRECTORY <dir>]
#                           [DEPENDS <targets>...] [CHECK_PAYLOAD]
#                           [EXCLUDE_FROM_ALL])
#
# PAYLOAD_DIR holds the 25 payload files under their file names (the list
# LAUNCHER_PAYLOAD_FILES of cmake/PayloadTable.cmake, in row order; each
# becomes the resource that launcher/payload_manifest.def names for its row).
# DEPENDS names targets that make those files (a generated payload), so they
# exist before the resources are compiled. CHECK_PAYLOAD checks the folder
# before the resources are compiled (cmake/PayloadCheck.cmake): the resource
# script then depends on the check's stamp instead of the files themselves.
# The result is the unsigned executable; signing (cmake/Signing.cmake) takes
# it as its input.
#
# Windows builds only (mingw-w64): links launcher_main (launcher/win32).
# Included once per directory: the variables below are directory-scoped.
include_guard(DIRECTORY)

# The resource type, name and file name of each payload row, read from the
# payload table that the launcher's compiled-in manifest is made from.
include(${CMAKE_CURRENT_LIST_DIR}/PayloadTable.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/PayloadCheck.cmake)

set(LAUNCHER_RESOURCE_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/../resources/launcher.rc.in)
set(LAUNCHER_APP_MANIFEST ${CMAKE_CURRENT_LIST_DIR}/../resources/app.manifest)
cmake_path(NORMAL_PATH LAUNCHER_RESOURCE_TEMPLATE)
cmake_path(NORMAL_PATH LAUNCHER_APP_MANIFEST)

# Reproducible executables: the same sources, payload and toolchain give the
# same bytes, wherever and whenever they are built. The linker would write the
# time of the link into the file header (and the header checksum follows it);
# it writes 0 instead, or LAUNCHER_SOURCE_DATE_EPOCH when that is set (taken
# from the environment's SOURCE_DATE_EPOCH at the first configure), which ld
# reads from its own environment. Nothing else in a linked, stripped image
# depends on the time or on the build folder.
set(LAUNCHER_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}" CACHE STRING
    "Time stamp (seconds since 1970) written into the launcher's file header; empty: 0")

function(launcher_reproducible_link target)
  if(LAUNCHER_SOURCE_DATE_EPOCH STREQUAL "")
    target_link_options(${target} PRIVATE -Wl,--no-insert-timestamp)
  elseif(LAUNCHER_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    set(launcher ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${LAUNCHER_SOURCE_DATE_EPOCH})
    set_target_properties(${target} PROPERTIES C_LINKER_LAUNCHER "${launcher}" CXX_LINKER_LAUNCHER "${launcher}")
  else()
    message(FATAL_ERROR "LAUNCHER_SOURCE_DATE_EPOCH is \"${LAUNCHER_SOURCE_DATE_EPOCH}\", not a number of seconds")
  endif()
endfunction()

# The paths of the 25 payload files of `dir`, in resource order.
function(launcher_payload_paths out_var dir)
  set(paths)
  foreach(name IN LISTS LAUNCHER_PAYLOAD_FILES)
    list(APPEND paths ${dir}/${name})
  endforeach()
  set(${out_var} ${paths} PARENT_SCOPE)
endfunction()

function(add_launcher_executable target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "CHECK_PAYLOAD;EXCLUDE_FROM_ALL" "PAYLOAD_DIR;OUTPUT_NAME;OUTPUT_DIRECTORY"
                        "DEPENDS")
  if(NOT ARG_PAYLOAD_DIR)
    message(FATAL_ERROR "add_launcher_executable(${target}): PAYLOAD_DIR is required")
  endif()
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "add_launcher_executable(${target}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()

  # The resource script: one resource per payload row, of the type and name
  # the payload table gives it, language neutral, then the manifest in
  # German. windres reads the files itself, so CMake learns of them only
  # through OBJECT_DEPENDS.
  launcher_payload_paths(payload ${ARG_PAYLOAD_DIR})
  set(LAUNCHER_PAYLOAD_RESOURCES "")
  foreach(type name path IN ZIP_LISTS LAUNCHER_PAYLOAD_RESOURCE_TYPES LAUNCHER_PAYLOAD_RESOURCE_NAMES payload)
    if(path MATCHES "[\"\\\\]")
      message(FATAL_ERROR "payload path ${path} contains a quote or backslash, which the resource script cannot hold")
    endif()
    string(APPEND LAUNCHER_PAYLOAD_RESOURCES "${name} ${type} \"${path}\"\n")
  endforeach()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${LAUNCHER_RESOURCE_TEMPLATE} ${script} @ONLY)

  if(ARG_EXCLUDE_FROM_ALL)
    add_executable(${target} WIN32 EXCLUDE_FROM_ALL ${script})
  else()
    add_executable(${target} WIN32 ${script})
  endif()
  # launcher_main brings all of the launcher's code and the Windows host
  # services, in the order the linker needs (launcher/win32/CMakeLists.txt).
  target_link_libraries(${target} PRIVATE launcher_main)
  # Static runtime (only system DLLs are imported), no symbols, GUI subsystem.
  # Sections start on page boundaries in the file as well as in memory, so
  # the loader can map the resource section straight from the file; with the
  # default 512-byte file alignment Wine reads the whole image into private
  # memory, and the launcher's memory would grow with its payload.
  target_link_options(${target} PRIVATE -static -s -mwindows -Wl,--file-alignment,0x1000)
  launcher_reproducible_link(${target})
  if(ARG_OUTPUT_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT_NAME})
  endif()
  if(ARG_OUTPUT_DIRECTORY)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY})
  endif()
  if(ARG_DEPENDS)
    add_dependencies(${target} ${ARG_DEPENDS})
  endif()

  if(ARG_PAYLOAD_DIR STREQUAL LAUNCHER_DEMO_PAYLOAD_DIR)
    set_property(TARGET ${target} PROPERTY LAUNCHER_DEMO_PAYLOAD ON)
  endif()
  if(ARG_CHECK_PAYLOAD)
    launcher_check_payload(${target} PAYLOAD_DIR ${ARG_PAYLOAD_DIR} STAMP_VARIABLE stamp DEPENDS ${ARG_DEPENDS})
    set(inputs ${stamp})
  else()
    set(inputs ${payload})
  endif()
  set_source_files_properties(${script} PROPERTIES OBJECT_DEPENDS "${inputs};${LAUNCHER_APP_MANIFEST}")
endfunction()

# Where tools/demo makes the demo payload (target demo_payload).
set(LAUNCHER_DEMO_PAYLOAD_DIR ${CMAKE_BINARY_DIR}/demo-payload)
