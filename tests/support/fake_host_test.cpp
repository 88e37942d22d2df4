// The fake host behaves as the tests that rely on it assume: the same
// answers as the real services for the cases they model.
#include "tests/support/fake_host.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "host/host.h"

namespace {

using ::testing::ElementsAre;

class FakeHostTest : public ::testing::Test {
 protected:
  void SetUp() override { fake::Reset(); }
  void TearDown() override { fake::Reset(); }
  fake::Host& h = fake::State();
};

TEST_F(FakeHostTest, ReadsInPiecesUntilEndOfFileAndLogsEachCall) {
  h.AddFile("C:\\T\\in.bin", "abcdef");
  const std::int32_t handle = host::FileOpen("c:/t/IN.BIN");  // case and separator ignored
  ASSERT_EQ(handle, 3);
  char buffer[8] = {};
  EXPECT_EQ(host::FileRead(handle, buffer, 4), 4);
  EXPECT_EQ(host::FileRead(handle, buffer + 4, 4), 2);
  EXPECT_EQ(host::FileRead(handle, buffer, 4), 0);
  EXPECT_STREQ(buffer, "abcdef");
  host::FileClose(handle);
  EXPECT_THAT(h.Calls("File"), ElementsAre("FileOpen c:/t/IN.BIN", "FileRead 3 4", "FileRead 3 4",
                                           "FileRead 3 4", "FileClose 3"));
  EXPECT_EQ(h.OpenHandles(), 0u);
  EXPECT_EQ(h.bad_handle_calls, 0);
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
      {"already open (no sharing)", [](fake::Host&) { host::FileOpen("C:\\T\\f"); }, false,
       false},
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

TEST_F(FakeHostTest, MissingFilesAndFoldersMakeOpenAndCreateFail) {
  h.AddDirectory("C:\\T\\d");
  EXPECT_EQ(host::FileOpen("C:\\T\\nothing"), -1);
  EXPECT_EQ(host::FileOpen("C:\\T\\d"), -1);                 // a directory
  EXPECT_EQ(host::FileCreate("C:\\T\\d"), -1);               // a directory
  EXPECT_EQ(host::FileCreate("C:\\T\\missing\\f"), -1);      // no such folder
  EXPECT_FALSE(h.FileExists("C:\\T\\missing\\f"));
  EXPECT_GT(host::FileCreate("C:\\T\\d\\f"), 0);
}

TEST_F(FakeHostTest, ReadFailsFromTheGivenOffset) {
  h.AddFile("C:\\T\\f", std::string(20, 'x'));
  h.Rules("C:\\T\\f").read_fails_at = 10;
  const std::int32_t handle = host::FileOpen("C:\\T\\f");
  char buffer[20];
  EXPECT_EQ(host::FileRead(handle, buffer, 4), 4);
  EXPECT_EQ(host::FileRead(handle, buffer, 6), 6);  // ends just before offset 10
  EXPECT_EQ(host::FileRead(handle, buffer, 1), -1);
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
  const std::int32_t input = (h.AddFile("C:\\T\\in", "x"), host::FileOpen("C:\\T\\in"));
  EXPECT_EQ(host::FileWrite(input, "a", 1), -1);  // opened for reading only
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
  host::FileDelete("C:\\T\\never-there");
  EXPECT_TRUE(h.FileExists("C:\\T\\open"));
  EXPECT_TRUE(h.FileExists("C:\\T\\locked"));
  EXPECT_FALSE(h.FileExists("C:\\T\\plain"));
  host::FileClose(handle);
  host::FileClose(handle);  // closing twice is a bug of the caller: counted
  EXPECT_EQ(h.bad_handle_calls, 1);
}

TEST_F(FakeHostTest, ForceDirectoriesCreatesMissingParentsFirst) {
  h.AddDirectory("C:\\T");
  EXPECT_TRUE(host::ForceDirectories("C:\\T\\a\\b\\"));
  EXPECT_THAT(h.created_directories, ElementsAre("C:\\T\\a", "C:\\T\\a\\b"));
  EXPECT_TRUE(host::ForceDirectories("C:\\T\\a\\b"));  // existing: nothing new
  EXPECT_EQ(h.created_directories.size(), 2u);
  h.AddFile("C:\\T\\file", "x");
  EXPECT_FALSE(host::ForceDirectories("C:\\T\\file\\sub"));
  h.Rules("C:\\T\\no").cannot_create = true;
  EXPECT_FALSE(host::ForceDirectories("C:\\T\\no\\sub"));
  EXPECT_FALSE(h.DirectoryExists("C:\\T\\no\\sub"));
  try {
    host::ForceDirectories("");
    ADD_FAILURE() << "an empty path must raise";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.ClassName(), "Exception");
    EXPECT_EQ(e.Message(), "Das Verzeichnis kann nicht erstellt werden");
  }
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
  EXPECT_THAT(h.Calls("Resource"), ElementsAre("ResourceData file Test1",
                                               "ResourceRelease FILE TEST1",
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
  EXPECT_EQ(h.live_blocks.size(), 1u);
  host::FreeMem(first);
  host::FreeMem(first);
  EXPECT_TRUE(h.live_blocks.empty());
  EXPECT_EQ(h.bad_frees, 1);
  EXPECT_THAT(h.Calls("GetMem"), ElementsAre("GetMem 16", "GetMem 32"));
  h.get_mem_fails_on = 3;
  h.get_mem_throws_bad_alloc = true;
  EXPECT_THROW(host::GetMem(8), std::bad_alloc);
}

TEST_F(FakeHostTest, TempPathFollowsGetTempPathA) {
  h.temp_path = "C:\\Temp\\";  // 8 characters
  char buffer[16];
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(host::TempPath(8, buffer), 9u);  // no room for the zero: the size needed
  EXPECT_EQ(buffer[0], '#');
  EXPECT_EQ(host::TempPath(9, buffer), 8u);
  EXPECT_STREQ(buffer, "C:\\Temp\\");
  h.temp_path_fails = true;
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
  EXPECT_THAT(h.log, ElementsAre("Launch open C:\\T\\x\\Setup.exe '' C:\\T\\x 5", "EndProcess 0",
                                 "ReportFatal EFCreateError Datei x kann nicht erstellt werden"));
}

}  // namespace
