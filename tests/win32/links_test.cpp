// The launcher never writes through a link it did not make, holds its work
// directory so that it cannot be swapped, and holds the inner setup for
// reading only until it has been started; against the real API. Links made
// from the Linux side are in prepared_test.cpp (PreparedLinks).
#include <windows.h>

#include <cctype>
#include <cstring>

#include <gtest/gtest.h>

#include "digest/sha256.h"
#include "host/host.h"
#include "host/paths.h"
#include "host/win32/wide_paths.h"
#include "launcher/extract_resource.h"
#include "launcher/inner_setup.h"
#include "tests/support/held_directory_cases.h"
#include "tests/support/path_cases.h"
#include "tests/support/read_only_hold_cases.h"
#include "tests/win32/test_support.h"

namespace {

using win32_test::FileExists;
using win32_test::ReadWholeFile;
using win32_test::ScratchFolder;

// ---- The hold of the inner setup ------------------------------------------------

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

// The table that the fake host answers too (tests/support/fake_host_test.cpp):
// a missing file, a directory, or one open elsewhere for writing is not held,
// and what the hold reads is the file as it is now, so that the digest check
// refuses a file changed through another handle before the hold.
TEST(ReadOnlyHoldTest, AnswersAsTheFakeHostDoes) {
  using hold_cases::Before;
  for (const hold_cases::Case& c : hold_cases::kCases) {
    SCOPED_TRACE(c.what);
    const ScratchFolder folder;
    const std::string path = folder.File("Setup.exe");
    if (c.before == Before::kDirectory) {
      ASSERT_TRUE(CreateDirectoryA(path.c_str(), nullptr));
    } else if (c.before != Before::kMissing) {
      win32_test::WriteWholeFile(path, hold_cases::kWritten);
    }
    auto open_elsewhere = [&path](DWORD access, DWORD share) {
      return CreateFileA(path.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
    };
    HANDLE elsewhere = INVALID_HANDLE_VALUE;
    switch (c.before) {
      case Before::kOpenForWritingSharingAll:
        elsewhere =
            open_elsewhere(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
        ASSERT_NE(elsewhere, INVALID_HANDLE_VALUE);
        break;
      case Before::kOpenForReadingSharingNothing:
        elsewhere = open_elsewhere(GENERIC_READ, 0);
        ASSERT_NE(elsewhere, INVALID_HANDLE_VALUE);
        break;
      case Before::kOpenForReadingSharingReading:
        elsewhere = open_elsewhere(GENERIC_READ, FILE_SHARE_READ);
        ASSERT_NE(elsewhere, INVALID_HANDLE_VALUE);
        break;
      case Before::kRewrittenThroughAnotherHandle: {
        // In place: the same file, the same identity, other bytes.
        const HANDLE writer = open_elsewhere(GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
        ASSERT_NE(writer, INVALID_HANDLE_VALUE);
        DWORD moved = 0;
        ASSERT_TRUE(WriteFile(writer, hold_cases::kRewritten, 11, &moved, nullptr));
        CloseHandle(writer);
        break;
      }
      default:
        break;
    }
    hold_cases::ExpectHoldAsTheRowSays(path, c);
    if (elsewhere != INVALID_HANDLE_VALUE) CloseHandle(elsewhere);
  }
}

TEST(ReadOnlyHoldTest, HeldProgramCanStillBeLaunched) {
  const ScratchFolder folder;
  const std::string program = folder.File("Setup.exe");
  ASSERT_TRUE(CopyFileA(win32_test::LaunchMarkerPath().c_str(), program.c_str(), FALSE));
  const host::ReadOnlyHold hold(program);
  ASSERT_TRUE(hold.Held());
  EXPECT_GT(host::Launch("open", program.c_str(), "", folder.Path().c_str(), SW_SHOW), 32);
  EXPECT_EQ(win32_test::WaitForLaunchMarker(folder.Path()).directory, folder.Path());
}

// ---- The hold of the work directory -------------------------------------------

TEST(DirectoryHoldTest, HeldDirectoryCannotBeRenamedDeletedOrReplaced) {
  const ScratchFolder folder;
  const std::string work = folder.File("work");
  const std::string aside = folder.File("aside");
  const std::string other = folder.File("other");
  ASSERT_TRUE(CreateDirectoryA(work.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA(other.c_str(), nullptr));
  {
    const host::DirectoryHold hold(work);
    ASSERT_TRUE(hold.Held());
    EXPECT_FALSE(MoveFileA(work.c_str(), aside.c_str())) << "renamed";
    EXPECT_FALSE(RemoveDirectoryA(work.c_str())) << "deleted";
    EXPECT_FALSE(MoveFileExA(other.c_str(), work.c_str(), MOVEFILE_REPLACE_EXISTING)) << "replaced";
    EXPECT_TRUE(win32_test::DirectoryExists(work));
  }
  // Let go, the same rename goes through: it was the hold that stopped it.
  EXPECT_TRUE(MoveFileA(work.c_str(), aside.c_str()));
}

TEST(DirectoryHoldTest, OnlyAPlainDirectoryIsHeld) {
  const ScratchFolder folder;
  win32_test::WriteWholeFile(folder.File("file"), "x");
  EXPECT_FALSE(host::DirectoryHold(folder.File("missing")).Held());
  EXPECT_FALSE(host::DirectoryHold(folder.File("file")).Held());
  EXPECT_TRUE(host::DirectoryHold(folder.Path()).Held());
  EXPECT_TRUE(host::DirectoryHold(folder.Path() + "\\").Held());  // a trailing backslash
}

// Every file service finds its file through the held directory, and the
// files land in it, also under another letter case, when the folders above
// are given by their short 8.3 names (as a temporary directory under a long
// user name may be), or when the directory is given with the prefix "\\?\"
// (the folders above held from its drive's root "\\?\C:\" on).
TEST(DirectoryHoldTest, FilesLandInTheHeldDirectory) {
  const ScratchFolder folder;
  const std::string parent = folder.File("a folder with a long name");
  ASSERT_TRUE(CreateDirectoryA(parent.c_str(), nullptr));
  const std::string work = parent + "\\Inst-Setup_Tarnwick2026_Win64";
  ASSERT_TRUE(CreateDirectoryA(work.c_str(), nullptr));
  char short_parent[MAX_PATH + 1] = {};
  const DWORD short_length = GetShortPathNameA(parent.c_str(), short_parent, MAX_PATH);
  ASSERT_GT(short_length, 0u);
  ASSERT_LT(short_length, static_cast<DWORD>(MAX_PATH));
  const std::string short_work = std::string(short_parent) + "\\Inst-Setup_Tarnwick2026_Win64";
  EXPECT_NE(short_work, work);
  for (const std::string& held_as : {work, short_work, "\\\\?\\" + work}) {
    SCOPED_TRACE(held_as);
    const host::DirectoryHold hold(held_as);
    ASSERT_TRUE(hold.Held());
    const std::string in = held_as + "\\";
    ExtractResourceToFile("FILE", "Test1", in + "tarnwick.ex_");
    EXPECT_EQ(ReadWholeFile(work + "\\tarnwick.ex_"), "resource TEST1\n");
    const std::int32_t created = host::FileCreate(in + "Setup.exe");
    ASSERT_GE(created, 0);
    EXPECT_EQ(host::FileWrite(created, "MZ setup", 8), 8);
    host::FileClose(created);
    EXPECT_EQ(ReadWholeFile(work + "\\Setup.exe"), "MZ setup");
    const std::int32_t opened = host::FileOpen(in + "SETUP.EXE");
    ASSERT_GE(opened, 0);
    char buffer[16] = {};
    EXPECT_EQ(host::FileRead(opened, buffer, 16), 8);
    host::FileClose(opened);
    {
      host::ReadOnlyHold setup(in + "setup.exe");
      ASSERT_TRUE(setup.Held());
      EXPECT_TRUE(HoldsVouchedBytes(setup, digest::Sha256Of("MZ setup", 8)));
    }
    host::FileDelete(in + "Setup.exe");
    EXPECT_FALSE(FileExists(work + "\\Setup.exe"));
    host::FileDelete(in + "tarnwick.ex_");
  }
}

// The folders above the held directory are held too, up to the root: none
// of them can be renamed while it is held (Windows refuses that anyway while
// a handle below is open; Wine does not, and a launch by path would follow
// the rename). Let go, the same renames go through.
TEST(DirectoryHoldTest, FoldersAboveCannotBeRenamed) {
  const ScratchFolder folder;
  const std::string top = folder.File("top");
  const std::string middle = top + "\\middle";
  const std::string work = middle + "\\work";
  for (const std::string& made : {top, middle, work}) {
    ASSERT_TRUE(CreateDirectoryA(made.c_str(), nullptr)) << made;
  }
  const std::string above[] = {middle, top, folder.Path()};
  {
    const host::DirectoryHold hold(work);
    ASSERT_TRUE(hold.Held());
    for (const std::string& path : above) {
      SCOPED_TRACE(path);
      EXPECT_FALSE(MoveFileA(path.c_str(), (path + "-moved").c_str()));
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    }
    // Still shared for what a program does with its folders.
    win32_test::WriteWholeFile(middle + "\\beside.txt", "beside");
    EXPECT_EQ(ReadWholeFile(middle + "\\beside.txt"), "beside");
  }
  EXPECT_TRUE(MoveFileA(top.c_str(), folder.File("moved").c_str()));
}

// A folder above that another process has open with delete access (about to
// rename it, say) cannot be held; it is passed, the folders below it are
// held all the same, and so is the directory. As the directory's final path
// was taken when it was held, nothing is ever written into a new directory
// put at its old path once that folder is renamed, nor into the held one
// under its new path.
TEST(DirectoryHoldTest, AFolderAboveOpenForDeletionElsewhereIsPassed) {
  const ScratchFolder folder;
  const std::string parent = folder.File("parent");
  const std::string middle = parent + "\\middle";
  const std::string work = middle + "\\work";
  for (const std::string& made : {parent, middle, work}) {
    ASSERT_TRUE(CreateDirectoryA(made.c_str(), nullptr)) << made;
  }
  const HANDLE renamer = CreateFileA(parent.c_str(), DELETE | SYNCHRONIZE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(renamer, INVALID_HANDLE_VALUE);
  const host::DirectoryHold hold(work);
  EXPECT_TRUE(hold.Held());
  EXPECT_FALSE(MoveFileA(middle.c_str(), (middle + "-moved").c_str())) << "a folder below not held";
  const bool renamed = MoveFileA(parent.c_str(), folder.File("moved").c_str());
  CloseHandle(renamer);
  if (!renamed) {
    GTEST_SKIP() << "the folder above a held directory cannot be renamed here (as on Windows)";
  }
  ASSERT_TRUE(CreateDirectoryA(parent.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA(middle.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA(work.c_str(), nullptr));  // the other process's directory
  EXPECT_THROW(ExtractResourceToFile("FILE", "Test1", work + "\\tarnwick.ex_"), EFCreateError);
  EXPECT_EQ(host::FileCreate(work + "\\Setup.exe"), -1);
  EXPECT_FALSE(FileExists(work + "\\tarnwick.ex_")) << "written into the new directory";
  EXPECT_FALSE(FileExists(work + "\\Setup.exe")) << "created in the new directory";
  // Nothing written into the held one either. (The files made for the check
  // are marked for deletion through their handles; Wine then removes the
  // file by the name it was opened under, which the rename has taken away,
  // so an empty file may stay there.)
  for (const char* name : {"tarnwick.ex_", "Setup.exe"}) {
    const std::string made = folder.File("moved\\middle\\work\\") + name;
    if (FileExists(made)) {
      EXPECT_EQ(ReadWholeFile(made), "") << name;
    }
  }
}

// The table that the fake host answers too (tests/support/fake_host_test.cpp):
// while a directory is held, only bare names in it are reached, and nothing
// outside it is touched.
TEST(DirectoryHoldTest, NothingOutsideTheHeldDirectoryAndOnlyBareNames) {
  for (const char* held_as : {"", "\\"}) {
    SCOPED_TRACE(held_as);
    win32_test::ScratchHostFolder folder;
    held_directory_cases::ExpectEveryCase(folder, held_as);
  }
}

// The table that the fake host's path rules answer too
// (tests/support/fake_host_test.cpp): the rules every host takes paths apart
// by, the names a relative open takes as one entry and nothing else, and the
// comparison that finds the held directory and checks every final path.
TEST(PathsTest, AnswerAsTheFakeHostsDo) {
  path_cases::ExpectTheRulesOfEveryHost();
  for (const path_cases::BareName& c : path_cases::kBareNames) {
    const auto name = host::win32::Widen(c.name);
    ASSERT_TRUE(name) << c.name;
    EXPECT_EQ(host::paths::IsBareName(*name), c.bare) << "'" << c.name << "'";
  }
  path_cases::ExpectSamePathsAsTheTableSays([](const char* a, const char* b) {
    const auto wide_a = host::win32::Widen(a);
    const auto wide_b = host::win32::Widen(b);
    return wide_a && wide_b && host::win32::SamePathNoCase(*wide_a, *wide_b);
  });
}

}  // namespace
