// The launcher never writes through a link it did not make, and holds the
// inner setup for reading only until it has been started; against the real
// API. The links themselves are made from the Linux side (PreparedLinks in
// prepared_test.cpp); the hold needs nothing prepared.
#include <windows.h>

#include <gtest/gtest.h>

#include "host/host.h"
#include "tests/win32/test_support.h"

namespace {

using win32_test::ReadWholeFile;
using win32_test::ScratchFolder;

TEST(ReadOnlyHoldTest, OthersMayReadButNotWriteReplaceRenameOrDelete) {
  const ScratchFolder folder;
  const std::string path = folder.File("Setup.exe");
  win32_test::WriteWholeFile(path, "inner setup");
  {
    const host::ReadOnlyHold hold(path);
    ASSERT_TRUE(hold.Held());
    const HANDLE reader = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE) << "a reader sharing for reading is refused";
    if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
    const HANDLE writer =
        CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << "a writer got in";
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    EXPECT_EQ(host::FileCreate(path), -1);
    EXPECT_THROW(host::FileStream stream(path), EFCreateError);
    EXPECT_FALSE(DeleteFileA(path.c_str()));
    EXPECT_FALSE(MoveFileA(path.c_str(), folder.File("moved.exe").c_str()));
  }
  EXPECT_EQ(ReadWholeFile(path), "inner setup");
  // Let go: the file can be replaced again.
  const std::int32_t handle = host::FileCreate(path);
  EXPECT_GE(handle, 0);
  if (handle >= 0) host::FileClose(handle);
}

// The moment between the decompressor's close of "Setup.exe" and the hold:
// a file put in its place then is told from the one written, by identity
// (volume and file index). The written file is moved aside, not deleted:
// Wine takes the file index from the Linux inode, which a file system may
// give to a new file as soon as the old one is gone (NTFS file indexes carry
// a sequence number against exactly that).
TEST(ReadOnlyHoldTest, TellsAFilePutInPlaceOfTheOneCreated) {
  const struct {
    const char* what;
    bool replace;       // move the created file aside and write another in its place
    bool delete_first;  // the creator deleted it itself (FileDelete)
    bool replaced;
  } cases[] = {
      {"the file written", false, false, false},
      {"another file in its place", true, false, true},
      {"deleted by its creator, then another file", true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ScratchFolder folder;
    const std::string path = folder.File("Setup.exe");
    const std::int32_t handle = host::FileCreate(path);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(host::FileWrite(handle, "written", 7), 7);
    host::FileClose(handle);
    if (c.delete_first) host::FileDelete(path);
    if (c.replace) {
      MoveFileA(path.c_str(), folder.File("aside.exe").c_str());
      win32_test::WriteWholeFile(path, "planted");
    }
    const host::ReadOnlyHold hold(path);
    EXPECT_TRUE(hold.Held());
    EXPECT_EQ(hold.Replaced(), c.replaced);
  }
}

TEST(ReadOnlyHoldTest, MissingFileIsNotHeld) {
  const ScratchFolder folder;
  const host::ReadOnlyHold hold(folder.File("missing.exe"));
  EXPECT_FALSE(hold.Held());
}

TEST(ReadOnlyHoldTest, HeldProgramCanStillBeLaunched) {
  const ScratchFolder folder;
  const std::string program = folder.File("Setup.exe");
  ASSERT_TRUE(CopyFileA(win32_test::SelfPath().c_str(), program.c_str(), FALSE));
  const host::ReadOnlyHold hold(program);
  ASSERT_TRUE(hold.Held());
  EXPECT_GT(host::Launch("open", program.c_str(), "--launched", folder.Path().c_str(), SW_SHOW),
            32);
  const std::string written = folder.File("launched.txt");
  for (int i = 0; i < 300 && !win32_test::FileExists(written); ++i) Sleep(100);
  Sleep(200);
  EXPECT_EQ(ReadWholeFile(written), folder.Path());
}

}  // namespace
