# Native build tools for a cross build.
#
# The win32 build makes its payload with tools that run on the build machine
# (hzl compresses the payload files). In a cross build this file builds the
# same source tree a second time with the host compiler, as an external
# project in <build>/native-tools (no toolchain file, Release, only the targets
# in LAUNCHER_NATIVE_TOOL_TARGETS). Set the cache variable
# LAUNCHER_NATIVE_TOOLS_DIR to an existing native build (for example
# build/native) to use its tools instead; nothing is built then.
#
# In a native build the tools are the build's own targets.
#
# Use:
#   include(${PROJECT_SOURCE_DIR}/cmake/NativeTools.cmake)
#   launcher_native_tool(HZL hzl)       # HZL = path of the native hzl
#   add_custom_command(... COMMAND ${HZL} ... DEPENDS ${HZL} launcher_native_tools)
#
# The target `launcher_native_tools` stands for "the native tools are built";
# custom commands and targets that run them depend on it.
include_guard(GLOBAL)

# The native targets built by the external project. Add a tool here when a
# custom command needs it; every name must be an executable target of the
# tree that builds natively.
if(NOT DEFINED LAUNCHER_NATIVE_TOOL_TARGETS)
  set(LAUNCHER_NATIVE_TOOL_TARGETS hzl payload-check hzl-probe)
endif()

set(LAUNCHER_NATIVE_TOOLS_DIR "" CACHE PATH
    "An existing native build whose tools the cross build uses (empty: build them here)")

# Where a native build keeps the executable of `tool`. The external project
# below puts every executable into bin/; an ordinary native build keeps it in
# the folder of its CMakeLists: tools/hzl/hzl, tools/verify/payload-check,
# tools/verify/hzl-probe.
function(_launcher_native_tool_location out_var dir tool)
  foreach(candidate ${dir}/tools/${tool}/${tool} ${dir}/tools/verify/${tool})
    if(NOT EXISTS ${dir}/bin/${tool} AND EXISTS ${candidate})
      set(${out_var} ${candidate} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out_var} ${dir}/bin/${tool} PARENT_SCOPE)
endfunction()

if(NOT CMAKE_CROSSCOMPILING)
  # Native build: the tools are ordinary targets of this build.
  add_custom_target(launcher_native_tools)
  foreach(tool IN LISTS LAUNCHER_NATIVE_TOOL_TARGETS)
    if(TARGET ${tool})
      add_dependencies(launcher_native_tools ${tool})
    endif()
  endforeach()
  function(launcher_native_tool out_var tool)
    set(${out_var} $<TARGET_FILE:${tool}> PARENT_SCOPE)
  endfunction()
elseif(LAUNCHER_NATIVE_TOOLS_DIR)
  # Tools of an existing native build, used as they are.
  add_custom_target(launcher_native_tools)
  function(launcher_native_tool out_var tool)
    _launcher_native_tool_location(location ${LAUNCHER_NATIVE_TOOLS_DIR} ${tool})
    if(NOT EXISTS ${location})
      message(WARNING "native tool ${tool} not found at ${location}; build it in ${LAUNCHER_NATIVE_TOOLS_DIR} first")
    endif()
    set(${out_var} ${location} PARENT_SCOPE)
  endfunction()
else()
  # Build the tools from this source tree with the host compiler.
  include(ExternalProject)
  set(_launcher_native_dir ${CMAKE_BINARY_DIR}/native-tools)
  set(_launcher_native_byproducts)
  foreach(tool IN LISTS LAUNCHER_NATIVE_TOOL_TARGETS)
    list(APPEND _launcher_native_byproducts ${_launcher_native_dir}/bin/${tool})
  endforeach()
  set_property(GLOBAL PROPERTY LAUNCHER_NATIVE_TOOL_TARGETS ${LAUNCHER_NATIVE_TOOL_TARGETS})
  ExternalProject_Add(launcher_native_tools
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${_launcher_native_dir}
    CMAKE_ARGS
      -DCMAKE_BUILD_TYPE=Release
      -DCMAKE_RUNTIME_OUTPUT_DIRECTORY=${_launcher_native_dir}/bin
    # Its own parallel build: the jobserver of a calling make does not reach it.
    BUILD_COMMAND ${CMAKE_COMMAND} -E env --unset=MAKEFLAGS
                  ${CMAKE_COMMAND} --build ${_launcher_native_dir} --target ${LAUNCHER_NATIVE_TOOL_TARGETS} --parallel 4
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${_launcher_native_byproducts}
    INSTALL_COMMAND ""
    STEP_TARGETS build
    USES_TERMINAL_BUILD ON)
  function(launcher_native_tool out_var tool)
    get_property(built GLOBAL PROPERTY LAUNCHER_NATIVE_TOOL_TARGETS)
    if(NOT tool IN_LIST built)
      message(FATAL_ERROR "native tool ${tool} is not in LAUNCHER_NATIVE_TOOL_TARGETS")
    endif()
    set(${out_var} ${CMAKE_BINARY_DIR}/native-tools/bin/${tool} PARENT_SCOPE)
  endfunction()
endif()
