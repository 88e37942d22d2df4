// The fake host behaves as the tests that rely on it assume: the same
// answers as the real services for the cases they model.
#include "tests/support/fake_host.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "digest/sha256.h"
#include "host/host.h"
#include "launcher/inner_setup.h"
#include "tests/support/directory_tree_cases.h"
#include "tests/support/file_handle_cases.h"
#include "tests/support/held_directory_cases.h"
#include "tests/support/host_folder.h"
#include "tests/support/path_cases.h"
#include "tests/support/read_only_hold_cases.h"
#include "tests/support/temp_path_cases.h"

namespace {

using ::testing::ElementsAre;

// C:\T of a fresh world, as the folder of the tables that every host
// answers.
class FakeFolder : public test_support::HostFolder {
 public:
  FakeFolder() {
    fake::Reset();
    fake::State().AddDirectory("C:\\T");
  }
  std::string Path(const std::string& name) const override {
    std::string path = "C:\\T\\" + name;
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
    return path;
  }
  void PutFile(const std::string& name, const std::string& bytes) override {
    fake::State().AddFile(Path(name), bytes);
  }
  void MakeDirectory(const std::string& name) override { fake::State().AddDirectory(Path(name)); }
  std::optional<std::string> FileBytes(const std::string& name) const override {
    const auto bytes = fake::State().FileBytes(Path(name));
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
  }
  bool IsDirectory(const std::string& name) const override {
    return fake::State().DirectoryExists(Path(name));
  }

  static std::unique_ptr<test_support::HostFolder> Fresh() {
    return std::make_unique<FakeFolder>();
  }
};

// Drives the fake host from both ends: a test plants files, rules or failures in the shared state
// of fake::State(), calls the host functions the program would call, then compares results,
// exceptions, file contents and the call log. That state is global, so it is reset before and
// after each test, and the tests that loop over a table reset it again for each row. Expected
// handle numbers, call counts and log lines therefore count from the last reset.
class FakeHostTest : public ::testing::Test {
 protected:
  void SetUp() override { fake::Reset(); }
  void TearDown() override { fake::Reset(); }
  // Bound while the fixture is constructed, before SetUp runs, so Reset has to clear the state in
  // place; replacing the object would leave this reference dangling.
  fake::Host& h = fake::State();
};

TEST_F(FakeHostTest, ReadsInPiecesUntilEndOfFileAndLogsEachCall) {
  h.AddFile("C:\\T\\in.bin", "abcdef");
  const std::int32_t handle = host::FileOpen("c:/t/IN.BIN");  // case and separator ignored
  // The first handle after a reset is 3, and the log lines expected below spell that number out.
  ASSERT_EQ(handle, 3);
  char buffer[8] = {};
  EXPECT_EQ(host::FileRead(handle, buffer, 4), 4);
  EXPECT_EQ(host::FileRead(handle, buffer + 4, 4), 2);
  EXPECT_EQ(host::FileRead(handle, buffer, 4), 0);
  // The read at the end of the file stored nothing, so the six bytes are still there, and the
  // zeroed 8-byte buffer supplies the terminator.
  EXPECT_STREQ(buffer, "abcdef");
  host::FileClose(handle);
  // The log keeps the path as the caller spelled it, not as AddFile did, and the size asked for:
  // three times 4, though the reads answered 4, 2 and 0.
  EXPECT_THAT(h.Calls("File"), ElementsAre("FileOpen c:/t/IN.BIN", "FileRead 3 4", "FileRead 3 4",
                                           "FileRead 3 4", "FileClose 3"));
  EXPECT_EQ(h.OpenHandles(), 0u);
  EXPECT_EQ(h.bad_handle_calls, 0);
}

// Fault caught: a call named by the wrong file (a handle reused or its path
// mixed up), or a number that is no handle taken for one.
TEST_F(FakeHostTest, NamedCallsNameEachHandleByItsPath) {
  h.AddFile("C:\\T\\in.bin", "abc");
  const std::int32_t in = host::FileOpen("C:\\T\\in.bin");
  const std::int32_t out = host::FileCreate("C:\\T\\out.bin");
  char byte = 0;
  host::FileRead(in, &byte, 1);
  host::FileWrite(out, &byte, 1);
  host::FileClose(in);
  host::FileClose(out);
  host::FileRead(99, &byte, 1);  // no handle
  EXPECT_THAT(
      h.NamedCalls("File"),
      ElementsAre("FileOpen C:\\T\\in.bin", "FileCreate C:\\T\\out.bin",
                  "FileRead <C:\\T\\in.bin> 1", "FileWrite <C:\\T\\out.bin> 1",
                  "FileClose <C:\\T\\in.bin>", "FileClose <C:\\T\\out.bin>", "FileRead 99 1"));
}

// Each row: a rule, and what FileOpen / FileCreate answer under it.
TEST_F(FakeHostTest, OpenAndCreateFailAsTheRulesSay) {
  struct Case {
    const char* name;
    void (*setup)(fake::Host&);
    bool open_ok, create_ok;
  };
  const Case cases[] = {
      {"plain file", [](fake::Host&) {}, true, true},
      {"cannot open", [](fake::Host& w) { w.Rules("C:\\T\\f").cannot_open = true; }, false, true},
      {"cannot create", [](fake::Host& w) { w.Rules("C:\\T\\f").cannot_create = true; }, true,
       false},
      {"locked", [](fake::Host& w) { w.Rules("C:\\T\\f").locked = true; }, false, false},
      {"already open (no sharing)", [](fake::Host&) { host::FileOpen("C:\\T\\f"); }, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Reset();
    fake::Host& w = fake::State();
    w.AddFile("C:\\T\\f", "x");
    c.setup(w);
    const std::int32_t opened = host::FileOpen("C:\\T\\f");
    EXPECT_EQ(opened > 0, c.open_ok);
    if (opened > 0) host::FileClose(opened);
    const std::int32_t created = host::FileCreate("C:\\T\\f");
    EXPECT_EQ(created > 0, c.create_ok);
    if (created > 0) {
      EXPECT_EQ(w.FileText("C:\\T\\f"), "");  // replaced by an empty file
      host::FileClose(created);
    } else {
      EXPECT_EQ(w.FileText("C:\\T\\f"), "x");
    }
  }
}

TEST_F(FakeHostTest, ReadFailsFromTheGivenOffset) {
  h.AddFile("C:\\T\\f", std::string(20, 'x'));
  h.Rules("C:\\T\\f").read_fails_at = 10;
  const std::int32_t handle = host::FileOpen("C:\\T\\f");
  char buffer[20];
  EXPECT_EQ(host::FileRead(handle, buffer, 4), 4);
  EXPECT_EQ(host::FileRead(handle, buffer, 6), 6);  // ends just before offset 10
  EXPECT_EQ(host::FileRead(handle, buffer, 1), -1);
  // The fault is not used up by the first failure: another try at the same position fails too.
  EXPECT_EQ(host::FileRead(handle, buffer, 1), -1);
}

TEST_F(FakeHostTest, WritesStopAtTheCapacityAndTheNthWriteFails) {
  h.AddDirectory("C:\\T");
  h.Rules("C:\\T\\full").write_capacity = 5;
  h.Rules("C:\\T\\nth").write_fails_on = 2;
  const std::int32_t full = host::FileCreate("C:\\T\\full");
  EXPECT_EQ(host::FileWrite(full, "abc", 3), 3);
  EXPECT_EQ(host::FileWrite(full, "defg", 4), 2);  // partly stored, the count tells
  EXPECT_EQ(host::FileWrite(full, "h", 1), -1);    // nothing fits
  EXPECT_EQ(host::FileWrite(full, "", 0), 0);
  EXPECT_EQ(h.FileText("C:\\T\\full"), "abcde");
  const std::int32_t nth = host::FileCreate("C:\\T\\nth");
  EXPECT_EQ(host::FileWrite(nth, "ab", 2), 2);
  EXPECT_EQ(host::FileWrite(nth, "cd", 2), -1);
  EXPECT_EQ(host::FileWrite(nth, "ef", 2), 2);
  EXPECT_EQ(h.FileText("C:\\T\\nth"), "abef");
}

TEST_F(FakeHostTest, DeleteLeavesOpenAndLockedFilesAlone) {
  h.AddFile("C:\\T\\open", "a");
  h.AddFile("C:\\T\\locked", "b");
  h.AddFile("C:\\T\\plain", "c");
  h.Rules("C:\\T\\locked").locked = true;
  const std::int32_t handle = host::FileOpen("C:\\T\\open");
  host::FileDelete("C:\\T\\open");
  host::FileDelete("C:\\T\\locked");
  host::FileDelete("C:\\T\\plain");
  // Deleting a file that does not exist must pass quietly.
  host::FileDelete("C:\\T\\never-there");
  EXPECT_TRUE(h.FileExists("C:\\T\\open"));
  EXPECT_TRUE(h.FileExists("C:\\T\\locked"));
  EXPECT_FALSE(h.FileExists("C:\\T\\plain"));
  host::FileClose(handle);
  host::FileClose(handle);  // closing twice is a bug of the caller: counted
  EXPECT_EQ(h.bad_handle_calls, 1);
}

// The tables that every host answers (tests/support/file_handle_cases.h,
// directory_tree_cases.h), here in C:\T of a fresh world.
TEST_F(FakeHostTest, FileHandlesAnswerAsEveryHostDoes) {
  file_handle_cases::ExpectEveryCase(FakeFolder::Fresh, /*shares_nothing=*/true);
}

TEST_F(FakeHostTest, ForceDirectoriesAnswersAsEveryHostDoes) {
  directory_tree_cases::ExpectEveryCase(FakeFolder::Fresh);
}

// What only the fake shows: the order in which directories are made, and
// a rule that refuses one.
TEST_F(FakeHostTest, ForceDirectoriesCreatesMissingParentsFirst) {
  h.AddDirectory("C:\\T");
  EXPECT_TRUE(host::ForceDirectories("C:\\T\\a\\b\\"));
  EXPECT_THAT(h.created_directories, ElementsAre("C:\\T\\a", "C:\\T\\a\\b"));
  EXPECT_TRUE(host::ForceDirectories("C:\\T\\a\\b"));  // existing: nothing new
  EXPECT_EQ(h.created_directories.size(), 2u);
  h.Rules("C:\\T\\no").cannot_create = true;
  EXPECT_FALSE(host::ForceDirectories("C:\\T\\no\\sub"));
  EXPECT_FALSE(h.DirectoryExists("C:\\T\\no\\sub"));
}

TEST_F(FakeHostTest, ResourcesAreFoundIgnoringCase) {
  h.AddResource("FILE", "TEST1", fake::Bytes({1, 2, 3}));
  {
    host::ResourceData data("file", "Test1");
    ASSERT_EQ(data.Size(), 3u);
    EXPECT_EQ(std::memcmp(data.Data(), "\x01\x02\x03", 3), 0);
    EXPECT_EQ(h.live_resources, 1);
  }
  EXPECT_EQ(h.live_resources, 0);
  try {
    host::ResourceData missing("FILE", "Test2");
    ADD_FAILURE() << "a missing resource must raise";
  } catch (const EResNotFound& e) {
    EXPECT_EQ(e.Message(), "Ressource Test2 nicht gefunden");
  }
  EXPECT_THAT(h.Calls("Resource"),
              ElementsAre("ResourceData file Test1", "ResourceRelease FILE TEST1",
                          "ResourceData FILE Test2"));
}

TEST_F(FakeHostTest, FileStreamRaisesOnCreateAndShortWrite) {
  h.AddDirectory("C:\\T");
  h.Rules("C:\\T\\small").write_capacity = 2;
  try {
    host::FileStream stream("C:\\T\\missing\\f");
    ADD_FAILURE() << "create must fail";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Message(), "Datei C:\\T\\missing\\f kann nicht erstellt werden");
  }
  try {
    // Declared inside the try block, so unwinding destroys the stream before the handler runs;
    // that is how no handle is left open after the error.
    host::FileStream stream("C:\\T\\small");
    stream.WriteAll("abc", 3);
    ADD_FAILURE() << "a short write must raise";
  } catch (const EWriteError& e) {
    EXPECT_EQ(e.Message(), "Stream-Write-Fehler");
  }
  EXPECT_EQ(h.FileText("C:\\T\\small"), "ab");  // the partial file stays
  EXPECT_EQ(h.OpenHandles(), 0u);
}

TEST_F(FakeHostTest, GetMemFailsOnTheNthCallAndTracksBlocks) {
  h.get_mem_fails_on = 2;
  void* first = host::GetMem(16);
  try {
    host::GetMem(32);
    ADD_FAILURE() << "the second GetMem must raise";
  } catch (const EOutOfMemory& e) {
    EXPECT_EQ(e.Message(), "Zu wenig Arbeitsspeicher");
  }
  // The failed call leaves no block behind; only the 16 bytes are live.
  EXPECT_EQ(h.live_blocks.size(), 1u);
  host::FreeMem(first);
  // A second release of the same block on purpose: it is counted in bad_frees and leaves the list
  // of live blocks alone.
  host::FreeMem(first);
  EXPECT_TRUE(h.live_blocks.empty());
  EXPECT_EQ(h.bad_frees, 1);
  EXPECT_THAT(h.Calls("GetMem"), ElementsAre("GetMem 16", "GetMem 32"));
  // The count of calls runs on through the failed one, so the next GetMem is the third. It now
  // raises std::bad_alloc in place of EOutOfMemory.
  h.get_mem_fails_on = 3;
  h.get_mem_throws_bad_alloc = true;
  EXPECT_THROW(host::GetMem(8), std::bad_alloc);
}

TEST_F(FakeHostTest, TempPathFollowsGetTempPathA) {
  h.temp_path = "C:\\Temp\\";
  test_support::ExpectTempPathAnswersAsGetTempPathA("C:\\Temp\\");
  h.temp_path_fails = true;
  char buffer[16];
  EXPECT_EQ(host::TempPath(16, buffer), 0u);
}

TEST_F(FakeHostTest, LaunchEndAndFatalAreRecorded) {
  h.launch_result = 2;
  EXPECT_EQ(host::Launch("open", "C:\\T\\x\\Setup.exe", "", "C:\\T\\x", 5), 2);
  ASSERT_EQ(h.launches.size(), 1u);
  EXPECT_EQ(h.launches[0].directory, "C:\\T\\x");
  EXPECT_THROW(host::EndProcess(), fake::ProcessEnded);
  EXPECT_EQ(h.exit_code, 0);
  try {
    host::ReportFatal(EFCreateError("Datei x kann nicht erstellt werden"));
  } catch (const fake::ProcessEnded& ended) {
    EXPECT_EQ(ended.code, 1);
  }
  EXPECT_EQ(h.exit_code, 1);
  EXPECT_EQ(h.fatal_class, "EFCreateError");
  EXPECT_EQ(h.fatal_message, "Datei x kann nicht erstellt werden");
  EXPECT_THAT(
      h.log,
      ElementsAre("Launch open C:\\T\\x\\Setup.exe '' C:\\T\\x 5", "EndProcess 0",
                  "UnhandledExceptionFilter EFCreateError Datei x kann nicht erstellt werden",
                  "ReportBox EFCreateError Datei x kann nicht erstellt werden"));
}

// The table that the Windows hold answers too (tests/win32/links_test.cpp).
TEST_F(FakeHostTest, ReadOnlyHoldAnswersAsTheWindowsOneDoes) {
  using hold_cases::Before;
  const std::string path = "C:\\T\\Setup.exe";
  for (const hold_cases::Case& c : hold_cases::kCases) {
    SCOPED_TRACE(c.what);
    fake::Reset();
    fake::Host& w = fake::State();
    w.AddDirectory("C:\\T");
    std::int32_t elsewhere = -1;
    if (c.before != Before::kMissing && c.before != Before::kDirectory)
      w.AddFile(path, hold_cases::kWritten);
    switch (c.before) {
      case Before::kDirectory:
        w.AddDirectory(path);
        break;
      case Before::kOpenForWritingSharingAll:
        elsewhere = w.OpenElsewhere(path, true, true, true);
        break;
      case Before::kOpenForReadingSharingNothing:
        elsewhere = w.OpenElsewhere(path, false, false, false);
        break;
      case Before::kOpenForReadingSharingReading:
        elsewhere = w.OpenElsewhere(path, false, true, false);
        break;
      case Before::kRewrittenThroughAnotherHandle: {
        const std::int32_t writer = w.OpenElsewhere(path, true, true, true);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(host::FileWrite(writer, hold_cases::kRewritten, 11), 11);
        w.CloseElsewhere(writer);
        break;
      }
      default:
        break;
    }
    if (c.before == Before::kOpenForWritingSharingAll ||
        c.before == Before::kOpenForReadingSharingNothing ||
        c.before == Before::kOpenForReadingSharingReading) {
      ASSERT_GE(elsewhere, 0);
    }
    hold_cases::ExpectHoldAsTheRowSays(path, c);
    if (elsewhere >= 0) w.CloseElsewhere(elsewhere);
    EXPECT_EQ(w.OpenHandles(), 0u);
  }
}

TEST_F(FakeHostTest, WhileHeldOthersMayReadButNotWriteOrDelete) {
  h.AddFile("C:\\T\\Setup.exe", "inner setup");
  {
    host::ReadOnlyHold hold("C:\\T\\Setup.exe");
    ASSERT_TRUE(hold.Held());
    const std::int32_t reader = h.OpenElsewhere("C:\\T\\Setup.exe", false, true, true);
    EXPECT_GE(reader, 0) << "a reader sharing for reading is refused";
    h.CloseElsewhere(reader);
    // Refused although this writer shares everything: what counts is that the hold does not share
    // writing.
    EXPECT_EQ(h.OpenElsewhere("C:\\T\\Setup.exe", true, true, true), -1) << "a writer got in";
    EXPECT_EQ(host::FileOpen("C:\\T\\Setup.exe"), -1);  // shares nothing
    EXPECT_EQ(host::FileCreate("C:\\T\\Setup.exe"), -1);
    EXPECT_THROW(host::FileStream stream("C:\\T\\Setup.exe"), EFCreateError);
    host::FileDelete("C:\\T\\Setup.exe");
    EXPECT_TRUE(h.FileExists("C:\\T\\Setup.exe"));
    char buffer[32] = {};
    // The file has 11 bytes and the buffer 32, so one read takes all of it and the next answers 0
    // for the end.
    EXPECT_EQ(hold.Read(buffer, 32), 11);
    EXPECT_EQ(hold.Read(buffer, 32), 0);
  }
  EXPECT_EQ(h.OpenHandles(), 0u);
  // A hold on a missing file is constructed without raising. Reading from it answers -1, distinct
  // from the 0 that means end of file.
  const host::ReadOnlyHold missing("C:\\T\\none.exe");
  char byte = 0;
  EXPECT_EQ(const_cast<host::ReadOnlyHold&>(missing).Read(&byte, 1), -1);
}

// What other processes do to a file once its writer closes it.
TEST_F(FakeHostTest, RulesActOnTheFileWhenItsWriterCloses) {
  h.AddDirectory("C:\\T");
  h.Rules("C:\\T\\re").rewritten_after_close = fake::Bytes("other");
  h.Rules("C:\\T\\busy").in_use_after_close_ms = 100;
  {
    host::FileStream stream("C:\\T\\re");
    stream.WriteAll("mine", 4);
  }
  // The stream wrote "mine"; its destructor at the end of the block closed the file, and that
  // close triggered the rewrite.
  EXPECT_EQ(h.FileText("C:\\T\\re"), "other");
  const std::int32_t busy = host::FileCreate("C:\\T\\busy");
  host::FileClose(busy);
  EXPECT_EQ(host::FileOpen("C:\\T\\busy"), -1);
  {
    const host::ReadOnlyHold refused("C:\\T\\busy");
    // Not held but in use is the pair that tells a caller to ask again later.
    EXPECT_FALSE(refused.Held());
    EXPECT_TRUE(refused.InUse());
  }
  // Pause moves the fake clock: 60 + 40 = 100. The wait counts from the close at time 0, and at
  // exactly 100 the file is free again.
  host::Pause(60);
  host::Pause(40);
  EXPECT_EQ(h.now_ms, 100);
  const host::ReadOnlyHold granted("C:\\T\\busy");
  EXPECT_TRUE(granted.Held());
  EXPECT_THAT(h.Calls("Pause"), ElementsAre("Pause 60", "Pause 40"));
  EXPECT_THAT(h.Calls("Rewritten"), ElementsAre("Rewritten C:\\T\\re"));
}

// A link the Windows host refuses: nothing is opened, created, held or
// deleted through it, and a linked directory is not held.
TEST_F(FakeHostTest, NothingGoesThroughALink) {
  h.AddFile("C:\\T\\link.bin", "target");
  h.Rules("C:\\T\\link.bin").link = true;
  h.AddDirectory("C:\\T\\dirlink");
  h.Rules("C:\\T\\dirlink").link = true;
  EXPECT_EQ(host::FileOpen("C:\\T\\link.bin"), -1);
  EXPECT_EQ(host::FileCreate("C:\\T\\link.bin"), -1);
  EXPECT_THROW(host::FileStream stream("C:\\T\\link.bin"), EFCreateError);
  EXPECT_FALSE(host::ReadOnlyHold("C:\\T\\link.bin").Held());
  host::FileDelete("C:\\T\\link.bin");
  // FileDelete gives no answer to check, so the surviving content shows that neither the create
  // nor the delete reached the file.
  EXPECT_EQ(h.FileText("C:\\T\\link.bin"), "target");
  EXPECT_FALSE(host::DirectoryHold("C:\\T\\dirlink").Held());
}

TEST_F(FakeHostTest, DirectoryHoldHoldsExistingDirectoriesOnly) {
  h.AddDirectory("C:\\T\\work");
  h.AddFile("C:\\T\\file", "x");
  {
    const host::DirectoryHold work("C:\\T\\work");
    EXPECT_TRUE(work.Held());
    EXPECT_FALSE(host::DirectoryHold("C:\\T\\missing").Held());
    EXPECT_FALSE(host::DirectoryHold("C:\\T\\file").Held());
  }
  // Refused holds log their request but no release. The one granted lasts until the block ends, so
  // its release comes last.
  EXPECT_THAT(h.Calls("Directory"),
              ElementsAre("DirectoryHold C:\\T\\work", "DirectoryHold C:\\T\\missing",
                          "DirectoryHold C:\\T\\file", "DirectoryRelease C:\\T\\work"));
}

// The table that the Windows host's path rules answer too
// (tests/win32/links_test.cpp); the roots of the table always exist here.
TEST_F(FakeHostTest, PathRulesAnswerAsTheWindowsOnesDo) {
  path_cases::ExpectTheRulesOfEveryHost();
  path_cases::ExpectSamePathsAsTheTableSays(fake::SamePath);
  for (const path_cases::Root& c : path_cases::kRoots) {
    if (c.root) {
      EXPECT_TRUE(h.DirectoryExists(c.directory)) << "'" << c.directory << "'";
    }
  }
}

// The table that the Windows host answers too (tests/win32/links_test.cpp):
// while a directory is held, only bare names in it are reached.
TEST_F(FakeHostTest, WhileADirectoryIsHeldOnlyBareNamesInItAreReached) {
  for (const char* held_as : {"", "\\"}) {
    SCOPED_TRACE(held_as);
    FakeFolder folder;
    held_directory_cases::ExpectEveryCase(folder, held_as);
  }
  // Without a hold, a name that is no bare name is not reached either.
  FakeFolder folder;
  EXPECT_EQ(host::FileCreate(folder.Path("a:b")), -1);
  EXPECT_EQ(host::FileCreate(folder.Path(".")), -1);
}

TEST_F(FakeHostTest, ACallOnAClosedHandleIsCounted) {
  h.AddFile("C:\\T\\f", "abcdef");
  const std::int32_t handle = host::FileOpen("C:\\T\\f");
  host::FileClose(handle);
  EXPECT_EQ(host::FileSeek(handle, 0), -1);
  EXPECT_EQ(h.bad_handle_calls, 1);
}

}  // namespace
