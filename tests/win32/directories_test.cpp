// The directory-tree routine against the real API.
#include <windows.h>

#include <gtest/gtest.h>

#include "host/host.h"
#include "tests/support/empty_directory_path.h"
#include "tests/win32/test_support.h"

namespace {

using win32_test::DirectoryExists;
using win32_test::ScratchFolder;

TEST(ForceDirectoriesTest, CreatesMissingParentsFirst) {
  const ScratchFolder folder;
  // The path as passed, and the directory that must exist afterwards: a true answer alone would
  // not show that the whole chain was made.
  const struct {
    std::string path;
    std::string deepest;
  } cases[] = {
      {folder.File("a\\b\\c"), folder.File("a\\b\\c")},
      {folder.File("d\\e\\"), folder.File("d\\e")},  // a trailing backslash
      {folder.File("f/g"), folder.File("f\\g")},     // forward slashes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_TRUE(host::ForceDirectories(c.path));
    EXPECT_TRUE(DirectoryExists(c.deepest));
  }
}

TEST(ForceDirectoriesTest, LeavesExistingDirectoriesAlone) {
  const ScratchFolder folder;
  const std::string dir = folder.File("kept");
  ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr));
  // The file is the witness: had the directory been removed and made anew, its contents would be
  // gone at the read below.
  win32_test::WriteWholeFile(dir + "\\inside.txt", "stays");
  EXPECT_TRUE(host::ForceDirectories(dir));
  EXPECT_TRUE(host::ForceDirectories(dir + "\\sub"));
  EXPECT_EQ(win32_test::ReadWholeFile(dir + "\\inside.txt"), "stays");
  // The first three characters, as "C:\" of "C:\Temp\x"; a root has no parent to make and must
  // count as existing.
  EXPECT_TRUE(host::ForceDirectories(folder.Path().substr(0, 3)));  // a drive root, "X:\"
}

TEST(ForceDirectoriesTest, FalseWhenADirectoryCannotBeCreated) {
  const ScratchFolder folder;
  win32_test::WriteWholeFile(folder.File("plain.txt"), "a file, not a directory");
  // The name is taken, but by a file, so the path existing is not enough for true; next, the same
  // file stands where a parent is needed.
  EXPECT_FALSE(host::ForceDirectories(folder.File("plain.txt")));
  EXPECT_FALSE(host::ForceDirectories(folder.File("plain.txt\\below")));
  EXPECT_FALSE(DirectoryExists(folder.File("plain.txt\\below")));
  // Windows allows no "|" in a file name.
  EXPECT_FALSE(host::ForceDirectories(folder.File("bad|name")));
}

TEST(ForceDirectoriesTest, EmptyPathRaises) { test_support::ExpectEmptyDirectoryPathRaises(); }

}  // namespace
