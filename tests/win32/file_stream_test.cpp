// File streams against the real API: creation replaces, a file that cannot
// be created raises EFCreateError with the full path and is left as it was,
// and so does one that gets a second entry of its name while it is written.
#include <windows.h>

#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "host/host.h"
#include "launcher/extract_resource.h"
#include "tests/win32/test_support.h"

namespace {

using win32_test::ReadWholeFile;
using win32_test::ScratchFolder;

void ExpectCreateError(const std::string& path) {
  try {
    host::FileStream stream(path);
    ADD_FAILURE() << "created " << path;
  } catch (const EFCreateError& error) {
    EXPECT_EQ(error.Message(), "Datei " + path + " kann nicht erstellt werden");
    EXPECT_STREQ(error.ClassName(), "EFCreateError");
  }
}

TEST(FileStreamTest, WriteAllReplacesTheFile) {
  const ScratchFolder folder;
  const std::string path = folder.File("out.bin");
  win32_test::WriteWholeFile(path, std::string(100, 'o'));
  {
    host::FileStream stream(path);
    stream.WriteAll("new", 3);
  }
  EXPECT_EQ(ReadWholeFile(path), "new");
}

TEST(FileStreamTest, NotSharedWhileOpen) {
  const ScratchFolder folder;
  const std::string path = folder.File("out.bin");
  host::FileStream stream(path);
  EXPECT_EQ(host::FileOpen(path), -1);
}

TEST(FileStreamTest, CannotCreateRaisesWithTheFullPath) {
  const ScratchFolder folder;
  CreateDirectoryA(folder.File("a directory").c_str(), nullptr);
  const std::string cases[] = {
      folder.File("missing\\file.bin"),  // the directory is not there
      folder.File("a directory"),        // the name is a directory
      folder.File("bad|name.bin"),       // an invalid name
  };
  for (const std::string& path : cases) {
    SCOPED_TRACE(path);
    ExpectCreateError(path);
  }
  EXPECT_FALSE(win32_test::FileExists(cases[0]));
}

// Another process holds the file open without sharing: the create fails,
// and the file keeps what it had.
TEST(FileStreamTest, FileHeldByAnotherProcessIsLeftAsItWas) {
  const ScratchFolder folder;
  const std::string path = folder.File("held.bin");
  win32_test::WriteWholeFile(path, "held contents");

  std::ostringstream id;
  id << "host-test-" << GetCurrentProcessId();
  const std::string ready_name = id.str() + "-ready";
  const std::string release_name = id.str() + "-release";
  const HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, ready_name.c_str());
  const HANDLE release = CreateEventA(nullptr, TRUE, FALSE, release_name.c_str());
  ASSERT_NE(ready, nullptr);
  ASSERT_NE(release, nullptr);

  const win32_test::SelfChild child =
      win32_test::StartSelf("--hold \"" + path + "\" " + ready_name + " " + release_name);
  ASSERT_NE(child.process, nullptr);
  const HANDLE waits[] = {ready, child.process};
  ASSERT_EQ(WaitForMultipleObjects(2, waits, FALSE, 60000), WAIT_OBJECT_0) << "holder not ready";

  ExpectCreateError(path);
  EXPECT_THROW(ExtractResourceToFile("FILE", "Test1", path), EFCreateError);
  EXPECT_EQ(host::FileCreate(path), -1);

  SetEvent(release);
  EXPECT_EQ(WaitForSingleObject(child.process, 60000), WAIT_OBJECT_0);
  DWORD code = 1;
  GetExitCodeProcess(child.process, &code);
  EXPECT_EQ(code, 0u);
  CloseHandle(child.process);
  CloseHandle(ready);
  CloseHandle(release);
  EXPECT_EQ(ReadWholeFile(path), "held contents");
}

// The entries of `folder`, by name as listed, with their sizes.
std::map<std::string, DWORD> Entries(const std::string& folder) {
  std::map<std::string, DWORD> entries;
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return entries;
  do {
    const std::string name = found.cFileName;
    if (name != "." && name != "..") entries[name] = found.nFileSizeLow;
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return entries;
}

// A second entry of the file's name in another letter case that comes
// between the create and the write (made by a Linux process, which no
// Windows hold stops; under Wine any process can start one): the write
// fails as a create would. A file the stream made goes again; one that was
// there before keeps what it was given; the twin is left alone.
TEST(FileStreamTest, ATwinThatComesWhileTheFileIsWrittenFailsIt) {
  for (const bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "over an earlier file" : "a new file");
    const ScratchFolder folder;
    const std::string path = folder.File("Setup.ex_");
    if (earlier) win32_test::WriteWholeFile(path, "an earlier file");
    const std::string folder_on_linux = win32_test::UnixPath(folder.Path());
    ASSERT_FALSE(folder_on_linux.empty()) << "not under Wine";
    const std::string twin = folder_on_linux + "/SETUP.EX_";
    ASSERT_EQ(twin.find(' '), std::string::npos) << twin;
    {
      const host::DirectoryHold work(folder.Path());
      ASSERT_TRUE(work.Held());
      host::FileStream stream(path);
      ASSERT_TRUE(win32_test::RunLinux("/usr/bin/touch", {twin}));
      ASSERT_EQ(Entries(folder.Path()).count("SETUP.EX_"), 1u) << "no twin made at " << twin;
      try {
        stream.WriteAll("payload", 7);
        ADD_FAILURE() << "written beside its twin";
      } catch (const EFCreateError& error) {
        EXPECT_EQ(error.Message(), "Datei " + path + " kann nicht erstellt werden");
      }
    }
    std::map<std::string, DWORD> expected = {{"SETUP.EX_", 0}};
    if (earlier) expected["Setup.ex_"] = 7;
    EXPECT_EQ(Entries(folder.Path()), expected);
    win32_test::RunLinux("/bin/rm", {"-f", twin});
  }
}

}  // namespace
