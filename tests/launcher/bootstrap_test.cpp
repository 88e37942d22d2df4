// The bootstrap sequence over the fake host: its steps in order, the paths
// it composes, the launch, and what happens after an error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "compress/decompress.h"
#include "launcher/app_paths.h"
#include "launcher/payload_manifest.h"
#include "tests/launcher/payload_world.h"

namespace {

using launcher_test::BootstrapSteps;
using launcher_test::FreshWorld;
using launcher_test::HzlOf;
using launcher_test::kWorkDir;
using launcher_test::PayloadBytes;
using launcher_test::RunBootstrapToEnd;
using launcher_test::RunLauncherToEnd;
using ::testing::ElementsAre;

std::string RowPath(std::size_t row) { return kWorkDir + "\\" + PayloadManifest[row - 1].FileName; }

std::size_t IndexOf(const std::vector<std::string>& log, const std::string& line) {
  return static_cast<std::size_t>(std::find(log.begin(), log.end(), line) - log.begin());
}

TEST(RunBootstrapTest, StepsRunOnceEachInOrder) {
  fake::Host& world = FreshWorld();
  EXPECT_EQ(RunBootstrapToEnd(), 0);

  std::vector<std::string> expected = {
      "AppInitialize",
      "AppSetTitle Setup_Tarnwick2026_Win64",
      "TempPath 255",
      "ForceDirectories " + kWorkDir,
      // Held from here to the end.
      "DirectoryHold " + kWorkDir,
  };
  for (std::size_t row = 1; row <= kPayloadRowCount; ++row) {
    const std::string handle = "<" + RowPath(row) + ">";
    const std::string name = "Test" + std::to_string(row);
    expected.push_back("ResourceData FILE " + name);
    expected.push_back("FileStream " + RowPath(row));
    expected.push_back("FileStreamWrite " + handle + " " +
                       std::to_string(PayloadBytes(row).size()));
    expected.push_back("FileStreamClose " + handle);
    expected.push_back("ResourceRelease FILE TEST" + std::to_string(row));  // as stored
  }
  // The decompression is given the resource "Setup.ex_" was written from.
  expected.push_back("ResourceData FILE Test24");
  expected.push_back("ResourceRelease FILE TEST24");
  // Setup.exe is held from the end of the decompression to the end, and
  // read through the hold: one block, then the end of the file.
  const std::string setup_exe = kWorkDir + "\\Setup.exe";
  expected.push_back("ReadOnlyHold " + setup_exe);
  expected.push_back("ReadOnlyRead <" + setup_exe + "> 32768");
  expected.push_back("ReadOnlyRead <" + setup_exe + "> 32768");
  // Still the one Setup.exe of the work directory, letter case aside.
  expected.push_back("OnlyEntryOfItsName " + setup_exe);
  expected.push_back("Launch open " + kWorkDir + "\\Setup.exe '' " + kWorkDir + " 5");
  expected.push_back("AppRun");
  expected.push_back("EndProcess 0");
  // The fake's EndProcess returns by throwing, so both holds are let go
  // after it, the file's first; the real process ends holding them.
  expected.push_back("ReadOnlyRelease <" + setup_exe + ">");
  expected.push_back("DirectoryRelease " + kWorkDir);
  EXPECT_EQ(BootstrapSteps(world), expected);

  // The decompression sits between the last row and the launch.
  const std::vector<std::string>& log = world.log;
  const std::size_t last_row = IndexOf(log, "ResourceRelease FILE TEST25");
  const std::size_t open = IndexOf(log, "FileOpen " + kWorkDir + "\\Setup.ex_");
  const std::size_t create = IndexOf(log, "FileCreate " + kWorkDir + "\\Setup.exe");
  const std::size_t hold = IndexOf(log, "ReadOnlyHold " + kWorkDir + "\\Setup.exe");
  EXPECT_LT(last_row, open);
  EXPECT_LT(open, create);
  EXPECT_LT(create, hold);
  // After the hold only its reads, the one-name check, the launch, the run
  // step, the end and the releases: the decompressor has finished with
  // "Setup.exe" before it is held.
  EXPECT_EQ(log.size() - hold, 9u);
}

TEST(RunBootstrapTest, WritesEveryRowAsStoredAndDecompressesOnlyTheInnerSetup) {
  fake::Host& world = FreshWorld();
  EXPECT_EQ(RunBootstrapToEnd(), 0);
  for (std::size_t row = 1; row <= kPayloadRowCount; ++row) {
    EXPECT_EQ(world.FileBytes(RowPath(row)), PayloadBytes(row)) << row;
  }
  EXPECT_EQ(world.FileText(kWorkDir + "\\Setup.exe"), "A");
  EXPECT_EQ(world.CountCalls("FileOpen"), 1u);
  // "Setup.ex_" is compared with its resource, then read again from its start.
  EXPECT_THAT(world.NamedCalls("FileSeek"), ElementsAre("FileSeek <" + RowPath(kSetupRow) + "> 0"));
  EXPECT_EQ(world.OpenHandles(), 0u);
  EXPECT_TRUE(world.live_blocks.empty());
}

// A temporary directory of exactly `length` characters, backslash included.
std::string TempDirOfLength(std::size_t length) {
  return "C:\\" + std::string(length - 4, 't') + "\\";
}

TEST(RunBootstrapTest, PathsFollowTheTemporaryDirectory) {
  struct Case {
    std::string temp;
    std::string work_dir;
  };
  const Case cases[] = {
      {"C:\\Temp\\", "C:\\Temp\\Inst-Setup_Tarnwick2026_Win64"},
      {TempDirOfLength(254), TempDirOfLength(254) + "Inst-Setup_Tarnwick2026_Win64"},
      {TempDirOfLength(255), TempDirOfLength(255) + "Inst-Setup_Tarnwick2026_Win64"},
      {TempDirOfLength(600), TempDirOfLength(600) + "Inst-Setup_Tarnwick2026_Win64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.temp.size());
    fake::Host& world = FreshWorld();
    world.temp_path = c.temp;
    EXPECT_EQ(RunBootstrapToEnd(), 0);
    EXPECT_EQ(WorkDir, c.work_dir);
    EXPECT_EQ(SetupExePath, c.work_dir + "\\Setup.exe");
    EXPECT_EQ(SourcePath, c.work_dir + "\\Setup.ex_");
    EXPECT_EQ(TargetPath, c.work_dir + "\\Setup.exe");
    EXPECT_THAT(world.Calls("ForceDirectories"), ElementsAre("ForceDirectories " + c.work_dir));
    const std::vector<std::string> streams = world.Calls("FileStream ");
    ASSERT_EQ(streams.size(), kPayloadRowCount);
    EXPECT_EQ(streams[0], "FileStream " + c.work_dir + "\\tarnwick.ex_");
    EXPECT_EQ(streams[24], "FileStream " + c.work_dir + "\\Setup.lst");
    EXPECT_EQ(world.FileText(c.work_dir + "\\Setup.exe"), "A");
    ASSERT_EQ(world.launches.size(), 1u);
    EXPECT_EQ(world.launches[0].directory, c.work_dir);
  }
}

TEST(RunBootstrapTest, LaunchesSetupExeThroughTheShell) {
  fake::Host& world = FreshWorld();
  EXPECT_EQ(RunBootstrapToEnd(), 0);
  ASSERT_EQ(world.launches.size(), 1u);
  const fake::Launched& launch = world.launches[0];
  EXPECT_EQ(launch.verb, "open");
  EXPECT_EQ(launch.file, kWorkDir + "\\Setup.exe");
  EXPECT_EQ(launch.parameters, "");       // an empty text; a null pointer shows as "(null)"
  EXPECT_EQ(launch.directory, kWorkDir);  // no trailing backslash
  EXPECT_EQ(launch.show, 5);              // SW_SHOW
}

TEST(RunBootstrapTest, ReusesAnExistingWorkDirectory) {
  fake::Host& world = FreshWorld();
  world.AddFile(kWorkDir + "\\other.txt", "left alone");
  world.AddFile(RowPath(2), std::string(1000, 'o'));  // longer than the new one
  world.AddFile(kWorkDir + "\\Setup.exe", "an earlier inner setup");
  EXPECT_EQ(RunBootstrapToEnd(), 0);
  EXPECT_EQ(world.FileText(kWorkDir + "\\other.txt"), "left alone");
  EXPECT_EQ(world.FileBytes(RowPath(2)), PayloadBytes(2));
  EXPECT_EQ(world.FileText(kWorkDir + "\\Setup.exe"), "A");
  EXPECT_EQ(world.FileBytes(RowPath(24)), PayloadBytes(24));  // "Setup.ex_" stays
}

// Only the program this run carries is ever started: "Setup.exe" is held,
// read through the hold and launched only when its bytes are what the run
// decoded from the "Setup.ex_" it wrote (or, when it could write no
// "Setup.exe", what that "Setup.ex_" decodes to). Whatever the decompression
// and the launch achieve, the run ends with 0 and shows nothing.
TEST(RunBootstrapTest, LaunchesOnlyWhatThisRunVouchesFor) {
  const std::string setup_exe = kWorkDir + "\\Setup.exe";
  const std::string setup_ex_ = kWorkDir + "\\Setup.ex_";
  const std::string large(100000, 'L');   // four blocks of output and the hold's reads
  constexpr std::int64_t kBlock = 32768;  // what the hold reads at a time
  const std::string block(kBlock, 'B');
  const struct {
    const char* what;
    std::function<void(fake::Host&)> arrange;
    bool launched;
    std::string setup_exe_after;
    int pauses;  // retries of the hold, 50 ms each
  } cases[] = {
      {"fresh write", [](fake::Host&) {}, true, "A", 0},
      {"fresh write of four blocks",
       [&](fake::Host& w) { launcher_test::SetResource(w, 24, HzlOf(large)); }, true, large, 0},
      {"rewritten before the hold",
       [&](fake::Host& w) { w.Rules(setup_exe).rewritten_after_close = fake::Bytes("planted"); },
       false, "planted", 0},
      {"rewritten to the same bytes before the hold",
       [&](fake::Host& w) { w.Rules(setup_exe).rewritten_after_close = fake::Bytes("A"); }, true,
       "A", 0},
      {"hold refused, then granted within the wait (a scanner for 0.5 s)",
       [&](fake::Host& w) { w.Rules(setup_exe).in_use_after_close_ms = 500; }, true, "A", 10},
      {"hold refused throughout the wait",
       [&](fake::Host& w) { w.Rules(setup_exe).in_use_after_close_ms = 60000; }, false, "A", 40},
      {"a read through the hold fails",
       [&](fake::Host& w) { w.Rules(setup_exe).read_fails_at = 0; }, false, "A", 0},
      // One whole block read, and the read that would tell the end fails:
      // what was read is the whole program, but a failed read is no end.
      {"the read after the whole program fails",
       [&](fake::Host& w) {
         launcher_test::SetResource(w, 24, HzlOf(block));
         w.Rules(setup_exe).read_fails_at = kBlock;
       },
       false, block, 0},
      {"not creatable, the earlier file identical",
       [&](fake::Host& w) {
         w.AddFile(setup_exe, "A");
         w.Rules(setup_exe).cannot_create = true;
       },
       true, "A", 0},
      {"not creatable, the earlier file different",
       [&](fake::Host& w) {
         w.AddFile(setup_exe, "earlier");
         w.Rules(setup_exe).cannot_create = true;
       },
       false, "earlier", 0},
      {"not creatable, nothing there",
       [&](fake::Host& w) { w.Rules(setup_exe).cannot_create = true; }, false, "<missing>", 0},
      {"the earlier file identical but open elsewhere for writing",
       [&](fake::Host& w) {
         w.AddFile(setup_exe, "A");
         w.OpenElsewhere(setup_exe, true, true, true);
       },
       false, "A", 40},
      {"the earlier file identical and open elsewhere for reading only, shared",
       [&](fake::Host& w) {
         w.AddFile(setup_exe, "A");
         w.OpenElsewhere(setup_exe, false, true, false);
       },
       true, "A", 0},
      {"Setup.exe is a link to a file elsewhere",
       [&](fake::Host& w) {
         w.AddFile(setup_exe, "A");
         w.Rules(setup_exe).link = true;
       },
       false, "A", 0},
      {"a directory named Setup.exe", [&](fake::Host& w) { w.AddDirectory(setup_exe); }, false,
       "<missing>", 0},
      {"Setup.exe with a case twin (SETUP.EXE beside it)",
       [&](fake::Host& w) {
         w.AddFile(setup_exe, "A");
         w.Rules(setup_exe).case_twin = true;
       },
       false, "A", 0},
      {"a case twin of Setup.exe that comes once it is created",
       [&](fake::Host& w) { w.Rules(setup_exe).case_twin_after_create = true; }, false, "A", 0},
      {"Setup.ex_ damaged (cut short in its body)",
       [&](fake::Host& w) {
         std::vector<std::uint8_t> cut = HzlOf(large);
         cut.resize(cut.size() / 2);
         launcher_test::SetResource(w, 24, cut);
         w.AddFile(setup_exe, large);  // an earlier one, gone with the failed output
       },
       false, "<missing>", 0},
      {"Setup.ex_ not \"!HZL\"",
       [&](fake::Host& w) {
         launcher_test::SetResource(w, 24, fake::Bytes("not compressed"));
         w.AddFile(setup_exe, "earlier");
       },
       false, "<missing>", 0},
      {"Setup.ex_ rewritten after its row was written",
       [&](fake::Host& w) { w.Rules(setup_ex_).rewritten_after_close = HzlOf("planted"); }, false,
       "<missing>", 0},
      {"Setup.ex_ rewritten to match a planted Setup.exe that cannot be replaced",
       [&](fake::Host& w) {
         w.Rules(setup_ex_).rewritten_after_close = HzlOf("planted");
         w.AddFile(setup_exe, "planted");
         w.Rules(setup_exe).cannot_create = true;
       },
       false, "planted", 0},
      {"Setup.ex_ that cannot be opened, the earlier file identical",
       [&](fake::Host& w) {
         w.Rules(setup_ex_).cannot_open = true;
         w.AddFile(setup_exe, "A");
       },
       false, "A", 0},
      {"no memory for the buffers once", [](fake::Host& w) { w.get_mem_fails_on = 1; }, false,
       "<missing>", 0},
      {"a launch that fails", [](fake::Host& w) { w.launch_result = 2; }, true, "A", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake::Host& world = FreshWorld();
    c.arrange(world);
    const std::size_t elsewhere = world.OpenHandles();  // another process's
    EXPECT_EQ(RunLauncherToEnd(), 0);
    EXPECT_EQ(world.FileText(setup_exe), c.setup_exe_after);
    EXPECT_EQ(world.launches.size(), c.launched ? 1u : 0u);
    EXPECT_EQ(world.CountCalls("Pause 50"), static_cast<std::size_t>(c.pauses));
    EXPECT_EQ(world.CountCalls("Pause"), static_cast<std::size_t>(c.pauses));
    EXPECT_EQ(world.CountCalls("ReportBox"), 0u);
    EXPECT_EQ(world.CountCalls("EndProcess"), 1u);
    EXPECT_EQ(world.exit_code, 0);
    // Every handle of the run let go (the fake's end unwinds), nothing leaked.
    EXPECT_EQ(world.OpenHandles(), elsewhere);
    EXPECT_TRUE(world.live_blocks.empty());
    EXPECT_EQ(world.bad_handle_calls, 0);
  }
}

}  // namespace
