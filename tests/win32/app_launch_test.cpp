// The launch through the shell against the real API. (The application
// object's window needs a display: prepared_test.cpp.)
#include <windows.h>

#include <sstream>

#include <gtest/gtest.h>

#include "host/host.h"
#include "tests/win32/test_support.h"

namespace {

using win32_test::ScratchFolder;

TEST(LaunchTest, StartsTheProgramInTheGivenDirectory) {
  const ScratchFolder folder;
  const std::string marker = win32_test::LaunchMarkerPath();
  const std::intptr_t answer =
      host::Launch("open", marker.c_str(), "", folder.Path().c_str(), SW_SHOW);
  EXPECT_GT(answer, 32);
  // The child ends on its own; wait for what it writes.
  const win32_test::Launched launched = win32_test::WaitForLaunchMarker(folder.Path());
  EXPECT_EQ(launched.directory, folder.Path());
  // The program itself, quoted, as the machine's class for programs names it.
  EXPECT_EQ(launched.command_line.rfind("\"" + marker + "\"", 0), 0u) << launched.command_line;
}

TEST(LaunchTest, MissingProgramAnswersAnErrorAndNothingElse) {
  const ScratchFolder folder;
  const std::string missing = folder.File("Setup.exe");
  const std::intptr_t answer =
      host::Launch("open", missing.c_str(), "", folder.Path().c_str(), SW_SHOW);
  EXPECT_GE(answer, 0);
  EXPECT_LE(answer, 32);
}

}  // namespace
