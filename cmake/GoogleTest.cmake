# GoogleTest is built from the Debian source package in every build, so the
# native, sanitizer and mingw builds all use a library made by their own
# compiler (the prebuilt libgtest.a is for the host g++ only).
set(LAUNCHER_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
if(EXISTS ${LAUNCHER_GTEST_SOURCE}/CMakeLists.txt)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(${LAUNCHER_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL SYSTEM)
  set(LAUNCHER_HAVE_GTEST ON)
else()
  message(WARNING "GoogleTest sources not found at ${LAUNCHER_GTEST_SOURCE}; tests are not built")
  set(LAUNCHER_HAVE_GTEST OFF)
endif()
include(GoogleTest)
