# The native tools (hzl, payload-check, hzl-probe, payload-make): programs that run on the
# build machine, found in one place for every build. Included by the
# top-level CMakeLists.txt before any folder, so every folder has them:
#
#   launcher_native_tool(HZL hzl)       # HZL = path of the native hzl
#   add_custom_command(... COMMAND ${HZL} ... DEPENDS ${HZL} launcher_native_tools)
#
# The target `launcher_native_tools` stands for "the native tools are built";
# custom commands and targets that run them depend on it. Every build writes
# the paths it uses to <build>/native-tools.env, one "tool=path" a line, for
# scripts (scripts/demo.sh) and for a Windows build that reuses this one.
#
# Where the tools come from:
#   native build   its own targets
#   Windows build  LAUNCHER_NATIVE_TOOLS_DIR set: the tools of that native
#                  build, as its native-tools.env names them (configure and
#                  build it first); empty: the same source tree built a second
#                  time with the host compiler, as an external project in
#                  <build>/native-tools (Release, only these targets)
include_guard(GLOBAL)

set(LAUNCHER_NATIVE_TOOL_TARGETS hzl payload-check hzl-probe payload-make)
set(LAUNCHER_NATIVE_TOOLS_DIR "" CACHE PATH
    "An existing native build whose tools the Windows build uses (empty: build them here)")
set(LAUNCHER_NATIVE_TOOLS_FILE ${CMAKE_BINARY_DIR}/native-tools.env)

# The paths of the tools, in the order of LAUNCHER_NATIVE_TOOL_TARGETS.
set(_launcher_native_tool_paths)
if(NOT WIN32)
  add_custom_target(launcher_native_tools)
  add_dependencies(launcher_native_tools ${LAUNCHER_NATIVE_TOOL_TARGETS})
  foreach(tool IN LISTS LAUNCHER_NATIVE_TOOL_TARGETS)
    list(APPEND _launcher_native_tool_paths $<TARGET_FILE:${tool}>)
  endforeach()
elseif(LAUNCHER_NATIVE_TOOLS_DIR)
  set(listing ${LAUNCHER_NATIVE_TOOLS_DIR}/native-tools.env)
  if(NOT EXISTS ${listing})
    message(FATAL_ERROR "LAUNCHER_NATIVE_TOOLS_DIR=${LAUNCHER_NATIVE_TOOLS_DIR} is not a configured native build "
                        "(no native-tools.env): run cmake --preset native there and build it first")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${listing})
  file(STRINGS ${listing} lines)
  foreach(tool IN LISTS LAUNCHER_NATIVE_TOOL_TARGETS)
    set(found)
    foreach(line IN LISTS lines)
      if(line MATCHES "^${tool}=(.+)$")
        set(found ${CMAKE_MATCH_1})
      endif()
    endforeach()
    if(NOT found)
      message(FATAL_ERROR "${listing} names no ${tool}")
    endif()
    list(APPEND _launcher_native_tool_paths ${found})
  endforeach()
  add_custom_target(launcher_native_tools)
else()
  include(ExternalProject)
  set(dir ${CMAKE_BINARY_DIR}/native-tools)
  foreach(tool IN LISTS LAUNCHER_NATIVE_TOOL_TARGETS)
    list(APPEND _launcher_native_tool_paths ${dir}/bin/${tool})
  endforeach()
  ExternalProject_Add(launcher_native_tools
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${dir}
    CMAKE_ARGS
      -DCMAKE_BUILD_TYPE=Release
      -DCMAKE_RUNTIME_OUTPUT_DIRECTORY=${dir}/bin
    # Its own parallel build: the jobserver of a calling make does not reach it.
    BUILD_COMMAND ${CMAKE_COMMAND} -E env --unset=MAKEFLAGS
                  ${CMAKE_COMMAND} --build ${dir} --target ${LAUNCHER_NATIVE_TOOL_TARGETS} --parallel 4
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${_launcher_native_tool_paths}
    INSTALL_COMMAND ""
    STEP_TARGETS build
    USES_TERMINAL_BUILD ON)
endif()

set(_launcher_native_tool_listing "")
foreach(tool path IN ZIP_LISTS LAUNCHER_NATIVE_TOOL_TARGETS _launcher_native_tool_paths)
  string(APPEND _launcher_native_tool_listing "${tool}=${path}\n")
endforeach()
file(GENERATE OUTPUT ${LAUNCHER_NATIVE_TOOLS_FILE} CONTENT "${_launcher_native_tool_listing}")

function(launcher_native_tool out_var tool)
  list(FIND LAUNCHER_NATIVE_TOOL_TARGETS ${tool} index)
  if(index LESS 0)
    message(FATAL_ERROR "${tool} is not one of the native tools (${LAUNCHER_NATIVE_TOOL_TARGETS})")
  endif()
  list(GET _launcher_native_tool_paths ${index} path)
  set(${out_var} ${path} PARENT_SCOPE)
endfunction()
