// Cases that need the Linux side to prepare the file system or the Wine
// prefix first; run_prepared.sh sets them up and runs one suite at a time,
// naming what it made in environment variables:
//   PreparedImmutable  HOSTTEST_IMMUTABLE_FILE, a file that cannot be
//                      replaced (chattr +i), holding HOSTTEST_IMMUTABLE_CONTENT
//   PreparedSmallDisk  HOSTTEST_SMALL_DIR, a directory on a 64 KiB file system
//   PreparedTempPath   HOSTTEST_EXPECTED_TEMP, what GetTempPathA must answer
//                      after TMP was pointed at a long directory
//   PreparedTempPathFails  TMP pointed at a directory longer than the system
//                      takes (more than MAX_PATH), so GetTempPathA fails
//   PreparedDisplay    a display (Xvfb), without which Wine makes no window
//   PreparedLinks      HOSTTEST_LINKS_DIR holding target.bin ("original")
//                      with a second hard link hard.bin, and dirlink, a
//                      symbolic link to the directory real; work, whose
//                      tarnwick.ex_, Setup.ex_ and Setup.exe are symbolic
//                      links to files in outside, and Setup.lst one to a
//                      file that does not exist; junction, a symbolic link
//                      to the directory elsewhere; swap, an empty directory;
//                      beside, whose Setup.exe and tarnwick.ex_ are symbolic
//                      links to Setup.exe2 and tarnwick.ex_.old beside them;
//                      twins, holding SETUP.EXE ("upper") and setup.exe
//                      ("lower"), and TARNWICK.EX_ and tarnwick.ex_ alike
#include <windows.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compress/decompress.h"
#include "host/host.h"
#include "launcher/app_paths.h"
#include "launcher/extract_resource.h"
#include "tests/support/no_temp_directory.h"
#include "tests/win32/test_support.h"

namespace {

// Runs `check` twice: while `dir` is held as the work directory, and with
// nothing held (each file then found by its path); the refusals must be the
// same either way.
template <class Check>
void InTheHeldDirectoryAndByPath(const std::string& dir, Check check) {
  for (const bool held : {true, false}) {
    SCOPED_TRACE(held ? "in the held work directory" : "by path");
    std::optional<host::DirectoryHold> hold;
    if (held) {
      hold.emplace(dir);
      ASSERT_TRUE(hold->Held());
    }
    check();
  }
}

using win32_test::ReadWholeFile;
using win32_test::RequiredEnv;

TEST(PreparedImmutable, CreateFailsAndTheFileIsLeftAsItWas) {
  const std::string path = RequiredEnv("HOSTTEST_IMMUTABLE_FILE");
  const std::string content = RequiredEnv("HOSTTEST_IMMUTABLE_CONTENT");
  try {
    ExtractResourceToFile("FILE", "Test1", path);
    ADD_FAILURE() << "replaced " << path;
  } catch (const EFCreateError& error) {
    EXPECT_EQ(error.Message(), "Datei " + path + " kann nicht erstellt werden");
  }
  EXPECT_EQ(host::FileCreate(path), -1);
  EXPECT_EQ(ReadWholeFile(path), content);
}

TEST(PreparedSmallDisk, ShortWriteRaisesAndThePartialFileStays) {
  const std::string path = RequiredEnv("HOSTTEST_SMALL_DIR") + "\\big.bin";
  const std::vector<char> block(1 << 20, 'b');  // far more than the disk holds
  try {
    host::FileStream stream(path);
    stream.WriteAll(block.data(), static_cast<std::uint32_t>(block.size()));
    ADD_FAILURE() << "the whole block was written";
  } catch (const EWriteError& error) {
    EXPECT_EQ(error.Message(), "Stream-Write-Fehler");
    EXPECT_STREQ(error.ClassName(), "EWriteError");
  }
  ASSERT_TRUE(win32_test::FileExists(path));
  EXPECT_LT(ReadWholeFile(path).size(), block.size());

  // The disk is full now: a new file is still created, and its write, of
  // which nothing fits, is what fails.
  const std::string second = RequiredEnv("HOSTTEST_SMALL_DIR") + "\\second.bin";
  try {
    host::FileStream stream(second);
    stream.WriteAll(block.data(), 4096);
    ADD_FAILURE() << "written to a full disk";
  } catch (const EWriteError& error) {
    EXPECT_EQ(error.Message(), "Stream-Write-Fehler");
  }
  EXPECT_EQ(ReadWholeFile(second), "");
  host::FileDelete(second);

  // The plain handle answers the short count (or -1 when nothing fits).
  const std::int32_t handle = host::FileCreate(path);
  ASSERT_GE(handle, 0);
  const std::int32_t written =
      host::FileWrite(handle, block.data(), static_cast<std::int32_t>(block.size()));
  EXPECT_LT(written, static_cast<std::int32_t>(block.size()));
  host::FileClose(handle);
  host::FileDelete(path);
}

TEST(PreparedTempPath, LongTemporaryDirectoryIsAnsweredWhole) {
  const std::string expected = RequiredEnv("HOSTTEST_EXPECTED_TEMP");
  EXPECT_EQ(GetTempDirectory(), expected);
  // What the first question with room for 254 characters saw.
  char buffer[255] = {};
  const std::uint32_t answer = host::TempPath(sizeof buffer, buffer);
  if (expected.size() <= 254) {
    EXPECT_EQ(answer, expected.size());
    EXPECT_EQ(std::string(buffer), expected);
  } else {
    EXPECT_EQ(answer, expected.size() + 1);
  }
}

TEST(PreparedTempPathFails, RaisesInsteadOfTakingAnUnwrittenBuffer) {
  char buffer[255] = {};
  EXPECT_EQ(host::TempPath(sizeof buffer, buffer), 0u);
  test_support::ExpectNoTempDirectory();
}

TEST(PreparedLinks, NothingIsWrittenThroughALink) {
  const std::string dir = RequiredEnv("HOSTTEST_LINKS_DIR");
  const struct {
    std::string path;
    const char* what;
  } cases[] = {
      {dir + "\\hard.bin", "a file with a second hard link"},
      {dir + "\\target.bin", "the other name of that file"},
      {dir + "\\dirlink\\new.bin", "a new file in a linked directory"},
      {dir + "\\dirlink\\Setup.exe", "the inner setup in a linked directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      host::FileStream stream(c.path);
      ADD_FAILURE() << "created " << c.path;
    } catch (const EFCreateError& error) {
      EXPECT_EQ(error.Message(), "Datei " + c.path + " kann nicht erstellt werden");
    }
    EXPECT_THROW(ExtractResourceToFile("FILE", "Test1", c.path), EFCreateError);
    EXPECT_EQ(host::FileCreate(c.path), -1);
  }
  EXPECT_EQ(ReadWholeFile(dir + "\\target.bin"), "original");
  EXPECT_FALSE(win32_test::FileExists(dir + "\\real\\new.bin"));
  EXPECT_FALSE(win32_test::FileExists(dir + "\\real\\Setup.exe"));
  // A file of one link in a real directory is written as always.
  ExtractResourceToFile("FILE", "Test1", dir + "\\real\\plain.bin");
  EXPECT_EQ(ReadWholeFile(dir + "\\real\\plain.bin"), "resource TEST1\n");
}

// Links to files outside the work directory, made from the Linux side: Wine
// shows them as plain files of one link and follows them whatever the flags,
// so only the final path of the handle tells. Each is refused, held work
// directory or not, and no file outside changes or comes into being.
TEST(PreparedLinks, FileLinksInTheWorkDirectoryAreRefused) {
  const std::string dir = RequiredEnv("HOSTTEST_LINKS_DIR");
  const std::string work = dir + "\\work\\";
  InTheHeldDirectoryAndByPath(dir + "\\work", [&] {
    for (const char* name : {"tarnwick.ex_", "Setup.lst"}) {
      SCOPED_TRACE(name);
      try {
        ExtractResourceToFile("FILE", "Test1", work + name);
        ADD_FAILURE() << "written through the link";
      } catch (const EFCreateError& error) {
        EXPECT_EQ(error.Message(), "Datei " + work + name + " kann nicht erstellt werden");
      }
    }
    EXPECT_EQ(host::FileOpen(work + "Setup.ex_"), -1);
    EXPECT_EQ(host::FileCreate(work + "Setup.exe"), -1);
    EXPECT_FALSE(host::ReadOnlyHold(work + "Setup.exe").Held());
    // The decompressor's own messages: the input is not found.
    SourcePath = work + "Setup.ex_";
    TargetPath = work + "Setup.exe";
    try {
      DecompressFile();
      ADD_FAILURE() << "decompressed through the links";
    } catch (const Exception& error) {
      EXPECT_EQ(error.Message(), "Lzrw1 : Inputfile " + SourcePath + " not found !");
    }
    host::FileDelete(work + "Setup.exe");  // the link and its target stay
    EXPECT_EQ(ReadWholeFile(work + "Setup.exe"), "outside program");
  });
  // No handle of a refused open was left behind: each file outside can be
  // opened sharing nothing.
  for (const char* name : {"payload.bin", "source.bin", "program.exe"}) {
    const std::string outside = dir + "\\outside\\" + name;
    const HANDLE alone = CreateFileA(outside.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(alone, INVALID_HANDLE_VALUE) << "a handle of " << name << " is still open";
    if (alone != INVALID_HANDLE_VALUE) CloseHandle(alone);
  }
  EXPECT_EQ(ReadWholeFile(dir + "\\outside\\payload.bin"), "outside payload");
  EXPECT_EQ(ReadWholeFile(dir + "\\outside\\source.bin"), "outside source");
  EXPECT_EQ(ReadWholeFile(dir + "\\outside\\program.exe"), "outside program");
  EXPECT_FALSE(win32_test::FileExists(dir + "\\outside\\never.bin"))
      << "made through a dangling link";
}

// A link beside its target, whose name the target's starts with: its final
// path would pass a comparison of the start alone. Refused whole.
TEST(PreparedLinks, ALinkBesideItsTargetIsRefused) {
  const std::string dir = RequiredEnv("HOSTTEST_LINKS_DIR") + "\\beside";
  InTheHeldDirectoryAndByPath(dir, [&] {
    EXPECT_THROW(ExtractResourceToFile("FILE", "Test1", dir + "\\tarnwick.ex_"), EFCreateError);
    EXPECT_EQ(host::FileOpen(dir + "\\tarnwick.ex_"), -1);
    EXPECT_EQ(host::FileCreate(dir + "\\Setup.exe"), -1);
    EXPECT_EQ(host::FileOpen(dir + "\\Setup.exe"), -1);
    EXPECT_FALSE(host::ReadOnlyHold(dir + "\\Setup.exe").Held());
    host::FileDelete(dir + "\\Setup.exe");
  });
  EXPECT_EQ(ReadWholeFile(dir + "\\Setup.exe2"), "the program beside");
  EXPECT_EQ(ReadWholeFile(dir + "\\tarnwick.ex_.old"), "the payload beside");
  EXPECT_EQ(ReadWholeFile(dir + "\\Setup.exe"), "the program beside") << "the link is gone";
}

// One name one file: where two entries differ only in letter case, an open
// would reach one and a launch by path may start the other. Neither is
// opened, created, held, deleted or written, held directory or not; a file
// of one name beside them is used as always.
TEST(PreparedLinks, CaseTwinsAreRefused) {
  const std::string dir = RequiredEnv("HOSTTEST_LINKS_DIR") + "\\twins";
  InTheHeldDirectoryAndByPath(dir, [&] {
    try {
      ExtractResourceToFile("FILE", "Test1", dir + "\\tarnwick.ex_");
      ADD_FAILURE() << "written";
    } catch (const EFCreateError& error) {
      EXPECT_EQ(error.Message(), "Datei " + dir + "\\tarnwick.ex_ kann nicht erstellt werden");
    }
    EXPECT_EQ(host::FileCreate(dir + "\\Setup.exe"), -1);
    EXPECT_EQ(host::FileOpen(dir + "\\Setup.exe"), -1);
    EXPECT_FALSE(host::ReadOnlyHold(dir + "\\Setup.exe").Held());
    EXPECT_FALSE(host::IsOnlyEntryOfItsName(dir + "\\Setup.exe"));
    EXPECT_FALSE(host::IsOnlyEntryOfItsName(dir + "\\SETUP.EXE"));
    host::FileDelete(dir + "\\Setup.exe");
    ExtractResourceToFile("FILE", "Test1", dir + "\\Setup.lst");
    EXPECT_TRUE(host::IsOnlyEntryOfItsName(dir + "\\setup.LST"));
    host::FileDelete(dir + "\\Setup.lst");
    EXPECT_FALSE(win32_test::FileExists(dir + "\\Setup.lst"));
    EXPECT_FALSE(host::IsOnlyEntryOfItsName(dir + "\\Setup.lst")) << "none left";
  });
}

// While it is held the work directory cannot be moved away, deleted, or
// have a link moved into its place; let go, the same rename goes through.
// A work directory that is a link (Wine shows a Unix link to a directory as
// a reparse point, and follows it) is neither held nor written into.
TEST(PreparedLinks, HeldWorkDirectoryCannotBeSwappedForALink) {
  const std::string dir = RequiredEnv("HOSTTEST_LINKS_DIR");
  const std::string work = dir + "\\swap";
  const std::string aside = dir + "\\swap-aside";
  const std::string link = dir + "\\junction";
  {
    const host::DirectoryHold hold(work);
    ASSERT_TRUE(hold.Held());
    EXPECT_FALSE(MoveFileA(work.c_str(), aside.c_str()));
    EXPECT_FALSE(MoveFileExA(link.c_str(), work.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(RemoveDirectoryA(work.c_str()));
    ExtractResourceToFile("FILE", "Test1", work + "\\tarnwick.ex_");
    EXPECT_EQ(ReadWholeFile(work + "\\tarnwick.ex_"), "resource TEST1\n");
  }
  EXPECT_TRUE(MoveFileA(work.c_str(), aside.c_str()));
  EXPECT_FALSE(host::DirectoryHold(link).Held());
  EXPECT_THROW(ExtractResourceToFile("FILE", "Test1", link + "\\tarnwick.ex_"), EFCreateError);
  EXPECT_FALSE(win32_test::FileExists(dir + "\\elsewhere\\tarnwick.ex_"));
}

TEST(PreparedDisplay, TitleGoesToAHiddenWindowOfThisProcess) {
  std::ostringstream title;
  title << "Host test " << GetCurrentProcessId();
  host::AppInitialize();
  host::AppSetTitle(title.str());
  host::AppRun();  // returns at once: there is no main window

  const HWND window = FindWindowA(nullptr, title.str().c_str());
  ASSERT_NE(window, nullptr);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  EXPECT_EQ(owner, GetCurrentProcessId());
  EXPECT_FALSE(IsWindowVisible(window));
}

// The text of the box's static controls that is not empty (the icon's is).
std::string BoxText(HWND box) {
  for (HWND item = FindWindowExA(box, nullptr, "Static", nullptr); item != nullptr;
       item = FindWindowExA(box, item, "Static", nullptr)) {
    char text[512] = {};
    if (GetWindowTextA(item, text, sizeof text) > 0) return text;
  }
  return "";
}

TEST(PreparedDisplay, ReportShowsTheBoxThenEndsWithExitCodeOne) {
  const win32_test::SelfChild child = win32_test::StartSelf("--report");
  ASSERT_NE(child.process, nullptr);

  HWND box = nullptr;
  for (int i = 0; i < 300 && box == nullptr; ++i) {
    const HWND found = FindWindowA(nullptr, "Anwendungsfehler");
    DWORD owner = 0;
    if (found != nullptr) GetWindowThreadProcessId(found, &owner);
    if (owner == child.id && IsWindowVisible(found)) box = found;
    if (box == nullptr) Sleep(100);
  }
  ASSERT_NE(box, nullptr) << "no box";
  // "Exception <class> in Modul <file> bei <8 hex digits>.\n<message>."
  const std::string text = BoxText(box);
  const std::string head = "Exception EResNotFound in Modul host_win32_test.exe bei ";
  const std::string tail = ".\nRessource Test7 nicht gefunden.";
  ASSERT_EQ(text.size(), head.size() + 8 + tail.size()) << text;
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_EQ(text.substr(head.size() + 8), tail);
  EXPECT_EQ(text.substr(head.size(), 8).find_first_not_of("0123456789ABCDEF"), std::string::npos)
      << text;

  // Nothing ends the process before the box is answered.
  EXPECT_EQ(WaitForSingleObject(child.process, 500), static_cast<DWORD>(WAIT_TIMEOUT));
  PostMessageA(box, WM_COMMAND, IDOK, 0);
  ASSERT_EQ(WaitForSingleObject(child.process, 30000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(child.process, &code);
  EXPECT_EQ(code, 1u);
  CloseHandle(child.process);
}

}  // namespace
