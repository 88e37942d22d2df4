# GoogleTest is built from the Debian source package in every build, so the
# native, sanitizer and mingw builds all use a library made by their own
# compiler (the prebuilt libgtest.a is for the host g++ only).
set(LAUNCHER_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
if(NOT EXISTS ${LAUNCHER_GTEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources not found at ${LAUNCHER_GTEST_SOURCE}: "
                      "install googletest (scripts/install-deps.sh) or set LAUNCHER_GTEST_SOURCE")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(${LAUNCHER_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL SYSTEM)
include(GoogleTest)

# One unit-test program of a tests/ folder:
#
#   launcher_unit_test(<name> SOURCES <files>... LIBRARIES <libraries>...
#                      [DEFINITIONS <definitions>...] [ENVIRONMENT <VAR=value>...]
#                      [DISCOVERY_TIMEOUT <s>])
#
# A GoogleTest program with the project's warnings, linked with LIBRARIES
# (GTest::gtest_main or GTest::gmock_main among them). Natively each case is
# its own CTest test, found by running the program before the tests run; in
# the Windows build the program runs once under Wine as <name>_win32 (one
# scratch prefix for all its cases), as 32-bit code. ENVIRONMENT is set for
# every run of the program's tests.
function(launcher_unit_test name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "DISCOVERY_TIMEOUT" "SOURCES;LIBRARIES;DEFINITIONS;ENVIRONMENT")
  if(NOT ARG_SOURCES OR ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "launcher_unit_test(${name} SOURCES ... LIBRARIES ...): "
                        "no sources, or unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  launcher_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES})
  if(ARG_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${ARG_DEFINITIONS})
  endif()
  if(WIN32)
    add_test(NAME ${name}_win32 COMMAND ${name})
    if(ARG_ENVIRONMENT)
      set_tests_properties(${name}_win32 PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
    endif()
  else()
    set(timeout)
    if(ARG_DISCOVERY_TIMEOUT)
      set(timeout DISCOVERY_TIMEOUT ${ARG_DISCOVERY_TIMEOUT})
    endif()
    set(environment)
    if(ARG_ENVIRONMENT)
      set(environment PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST ${timeout} ${environment})
  endif()
endfunction()
