// The decompressor's plain file handles against the real API: -1 instead of
// errors, counts moved, no sharing, replacing on create.
#include <gtest/gtest.h>

#include "host/host.h"
#include "tests/win32/test_support.h"

namespace {

using win32_test::ReadWholeFile;
using win32_test::ScratchFolder;

TEST(FileHandlesTest, FailuresAnswerMinusOne) {
  const ScratchFolder folder;
  EXPECT_EQ(host::FileOpen(folder.File("missing.bin")), -1);
  // The folder "missing" does not exist, and creating a file does not make it.
  EXPECT_EQ(host::FileCreate(folder.File("missing\\new.bin")), -1);
  char byte = 0;
  // -1 is also what a failed open answers, so such a handle passed on fails again with -1.
  EXPECT_EQ(host::FileRead(-1, &byte, 1), -1);
  EXPECT_EQ(host::FileWrite(-1, &byte, 1), -1);
}

TEST(FileHandlesTest, WriteThenReadBackWithCounts) {
  const ScratchFolder folder;
  const std::string path = folder.File("data.bin");
  const std::int32_t out = host::FileCreate(path);
  ASSERT_GE(out, 0);
  EXPECT_EQ(host::FileWrite(out, "abcdef", 6), 6);
  // Writing nothing is a success with count 0, distinct from the -1 of a failure.
  EXPECT_EQ(host::FileWrite(out, "", 0), 0);
  host::FileFlush(out);
  // Has to come before the reopening below, which an open handle would refuse.
  host::FileClose(out);

  const std::int32_t in = host::FileOpen(path);
  ASSERT_GE(in, 0);
  char buffer[16] = {};
  // Takes four of the six bytes and so leaves two for the next read; a short count is no error.
  EXPECT_EQ(host::FileRead(in, buffer, 4), 4);
  EXPECT_EQ(host::FileRead(in, buffer + 4, 16), 2);  // the rest
  EXPECT_EQ(host::FileRead(in, buffer, 16), 0);      // end of file
  // Also shows that the read at the end of the file left the start of the buffer untouched.
  EXPECT_EQ(std::string(buffer, 6), "abcdef");
  EXPECT_EQ(host::FileRead(in, buffer, -1), -1);
  // Opened for reading only.
  EXPECT_EQ(host::FileWrite(in, "x", 1), -1);
  host::FileClose(in);
}

TEST(FileHandlesTest, CreateReplacesByAnEmptyFile) {
  const ScratchFolder folder;
  const std::string path = folder.File("old.bin");
  win32_test::WriteWholeFile(path, "old contents");
  const std::int32_t handle = host::FileCreate(path);
  ASSERT_GE(handle, 0);
  // Nothing was written through the handle, so the empty file read below is the work of the create
  // alone.
  host::FileClose(handle);
  EXPECT_EQ(ReadWholeFile(path), "");
}

TEST(FileHandlesTest, OpenFilesAreNotShared) {
  const ScratchFolder folder;
  const std::string path = folder.File("shared.bin");
  const std::int32_t created = host::FileCreate(path);
  ASSERT_GE(created, 0);
  // Refused even to a reader in the same process, and so is a second create, which would otherwise
  // empty the file.
  EXPECT_EQ(host::FileOpen(path), -1);
  EXPECT_EQ(host::FileCreate(path), -1);
  host::FileClose(created);

  // Succeeds only because the close released the file; a handle for reading then shuts out others
  // just as the created one did.
  const std::int32_t opened = host::FileOpen(path);
  ASSERT_GE(opened, 0);
  EXPECT_EQ(host::FileOpen(path), -1);
  EXPECT_EQ(host::FileCreate(path), -1);
  host::FileClose(opened);
}

TEST(FileHandlesTest, DeleteRemovesAndIgnoresWhatIsMissing) {
  const ScratchFolder folder;
  const std::string path = folder.File("gone.bin");
  win32_test::WriteWholeFile(path, "x");
  // The call's outcome is judged by whether the file is still there.
  host::FileDelete(path);
  EXPECT_FALSE(win32_test::FileExists(path));
  host::FileDelete(path);  // nothing there: no error
}

}  // namespace
