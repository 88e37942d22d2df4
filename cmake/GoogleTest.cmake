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
