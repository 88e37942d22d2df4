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
  const std::string self = win32_test::SelfPath();
  const std::intptr_t answer = host::Launch("open", self.c_str(), "--launched",
                                            folder.Path().c_str(), SW_SHOW);
  EXPECT_GT(answer, 32);
  // The child ends on its own; wait for what it writes.
  const std::string written = folder.File("launched.txt");
  for (int i = 0; i < 300 && !win32_test::FileExists(written); ++i) Sleep(100);
  Sleep(200);
  EXPECT_EQ(win32_test::ReadWholeFile(written), folder.Path());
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
