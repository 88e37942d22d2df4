// WithTrailingBackslash and GetTempDirectory over the fake host.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/exceptions.h"
#include "launcher/app_paths.h"
#include "tests/support/fake_host.h"
#include "tests/support/no_temp_directory.h"
#include "tests/support/path_cases.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The launcher's name for the rule of host/paths.h, over its table.
TEST(WithTrailingBackslashTest, AddsOneBackslashOnlyWhenMissing) {
  for (const path_cases::TrailingBackslash& c : path_cases::kTrailingBackslashes) {
    EXPECT_EQ(WithTrailingBackslash(c.path), c.expected) << c.fault;
  }
}

// A temporary directory of exactly `length` characters, backslash included.
std::string TempDirOfLength(std::size_t length) {
  // The 4 are "C:\" and the closing backslash: 254 gives 250 letters. A length below 4 would wrap
  // around, since size_t is unsigned.
  return "C:\\" + std::string(length - 4, 't') + "\\";
}

TEST(GetTempDirectoryTest, AnswersTheWholeDirectoryAndAsksAgainWhenItDoesNotFit) {
  const struct {
    std::string temp;
    std::vector<std::string> questions;  // the TempPath calls, in order
  } cases[] = {
      {"C:\\Temp\\", {"TempPath 255"}},
      {TempDirOfLength(254), {"TempPath 255"}},                  // just fits
      {TempDirOfLength(255), {"TempPath 255", "TempPath 256"}},  // one too long
      {TempDirOfLength(1000), {"TempPath 255", "TempPath 1001"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.temp.size());
    fake::Reset();
    fake::State().temp_path = c.temp;
    EXPECT_EQ(GetTempDirectory(), c.temp);
    EXPECT_THAT(fake::State().Calls("TempPath"), ElementsAreArray(c.questions));
  }
}

TEST(GetTempDirectoryTest, FailingSystemRaisesAndNoBufferIsTaken) {
  fake::Reset();
  fake::State().temp_path_fails = true;
  // GetTempDirectory is reached through this helper; the single question below shows that a
  // failure is not asked again.
  test_support::ExpectNoTempDirectory();
  EXPECT_THAT(fake::State().Calls("TempPath"), ElementsAre("TempPath 255"));
}

}  // namespace
