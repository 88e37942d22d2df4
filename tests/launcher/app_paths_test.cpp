// WithTrailingBackslash and GetTempDirectory over the fake host.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/exceptions.h"
#include "launcher/app_paths.h"
#include "tests/support/fake_host.h"
#include "tests/support/no_temp_directory.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

TEST(WithTrailingBackslashTest, AddsOneBackslashOnlyWhenMissing) {
  const struct {
    const char* path;
    const char* expected;
    const char* fault;
  } cases[] = {
      {"", "", "an empty path turned into a root"},
      {"C:\\A", "C:\\A\\", "no backslash added"},
      {"C:\\A\\", "C:\\A\\", "a second backslash added"},
      {"C:\\A\\\\", "C:\\A\\\\", "backslashes folded"},
      {"\\", "\\", "a lone backslash doubled"},
      {"C:", "C:\\", "a drive left without one"},
      {"a/", "a/\\", "a forward slash taken for a backslash"},
      {"x\xDC", "x\xDC\\", "a high byte taken for the end of a path"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WithTrailingBackslash(c.path), c.expected) << c.fault;
  }
}

// A temporary directory of exactly `length` characters, backslash included.
std::string TempDirOfLength(std::size_t length) {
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
  test_support::ExpectNoTempDirectory();
  EXPECT_THAT(fake::State().Calls("TempPath"), ElementsAre("TempPath 255"));
}

}  // namespace
