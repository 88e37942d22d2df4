// The directory-tree routine against the real API: the table that every
// host answers (tests/support/directory_tree_cases.h), and what only a
// Windows path can say.
#include <windows.h>

#include <gtest/gtest.h>

#include "host/host.h"
#include "tests/support/directory_tree_cases.h"
#include "tests/win32/test_support.h"

namespace {

using win32_test::DirectoryExists;
using win32_test::ScratchFolder;

TEST(ForceDirectoriesTest, AnswersAsEveryHostDoes) {
  directory_tree_cases::ExpectEveryCase(win32_test::ScratchHostFolder::Fresh);
}

TEST(ForceDirectoriesTest, TakesForwardSlashesAndWalksPastADriveRoot) {
  const ScratchFolder folder;
  EXPECT_TRUE(host::ForceDirectories(folder.File("f/g")));
  EXPECT_TRUE(DirectoryExists(folder.File("f\\g")));
  EXPECT_TRUE(host::ForceDirectories(folder.Path().substr(0, 3)));  // a drive root, "X:\"
}

TEST(ForceDirectoriesTest, FalseForANameWindowsRefuses) {
  const ScratchFolder folder;
  EXPECT_FALSE(host::ForceDirectories(folder.File("bad|name")));
}

}  // namespace
