// The bootstrap sequence over the fake host: its steps in order, the paths
// it composes, the launch, and what happens after an error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "compress/decompress.h"
#include "launcher/app_paths.h"
#include "launcher/payload_manifest.h"
#include "tests/launcher/payload_world.h"

namespace {

using launcher_test::BootstrapSteps;
using launcher_test::FreshWorld;
using launcher_test::kWorkDir;
using launcher_test::PayloadBytes;
using launcher_test::RunBootstrapToEnd;
using launcher_test::RunLauncherToEnd;
using ::testing::ElementsAre;

std::string RowPath(std::size_t row) {
  return kWorkDir + "\\" + PayloadManifest[row - 1].FileName;
}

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
  };
  for (std::size_t row = 1; row <= PayloadRowCount; ++row) {
    const std::string handle = std::to_string(2 + row);  // the fake counts handles from 3
    const std::string name = "Test" + std::to_string(row);
    expected.push_back("ResourceData FILE " + name);
    expected.push_back("FileStream " + RowPath(row));
    expected.push_back("FileStreamWrite " + handle + " " + std::to_string(PayloadBytes(row).size()));
    expected.push_back("FileStreamClose " + handle);
    expected.push_back("ResourceRelease FILE TEST" + std::to_string(row));  // as stored
  }
  // "Setup.exe" is held from the end of the decompression to the end.
  expected.push_back("ReadOnlyHold " + kWorkDir + "\\Setup.exe");
  expected.push_back("Launch open " + kWorkDir + "\\Setup.exe '' " + kWorkDir + " 5");
  expected.push_back("AppRun");
  expected.push_back("EndProcess 0");
  // The fake's EndProcess returns by throwing, so the hold is let go after
  // it; the real process ends holding it.
  std::vector<std::string> steps = BootstrapSteps(world);
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.back().rfind("ReadOnlyRelease ", 0), 0u) << steps.back();
  steps.pop_back();
  EXPECT_EQ(steps, expected);

  // The decompression sits between the last row and the launch.
  const std::vector<std::string>& log = world.log;
  const std::size_t last_row = IndexOf(log, "ResourceRelease FILE TEST25");
  const std::size_t open = IndexOf(log, "FileOpen " + kWorkDir + "\\Setup.ex_");
  const std::size_t create = IndexOf(log, "FileCreate " + kWorkDir + "\\Setup.exe");
  const std::size_t hold = IndexOf(log, "ReadOnlyHold " + kWorkDir + "\\Setup.exe");
  EXPECT_LT(last_row, open);
  EXPECT_LT(open, create);
  EXPECT_LT(create, hold);
  // After the hold only the launch, the run step, the end and the release:
  // the decompressor has finished with "Setup.exe" before it is held.
  EXPECT_EQ(log.size() - hold, 5u);
}

TEST(RunBootstrapTest, WritesEveryRowAsStoredAndDecompressesOnlyTheInnerSetup) {
  fake::Host& world = FreshWorld();
  EXPECT_EQ(RunBootstrapToEnd(), 0);
  for (std::size_t row = 1; row <= PayloadRowCount; ++row) {
    EXPECT_EQ(world.FileBytes(RowPath(row)), PayloadBytes(row)) << row;
  }
  EXPECT_EQ(world.FileText(kWorkDir + "\\Setup.exe"), "A");
  EXPECT_EQ(world.CountCalls("FileOpen"), 1u);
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
    ASSERT_EQ(streams.size(), PayloadRowCount);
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
  EXPECT_EQ(launch.parameters, "");  // an empty text; a null pointer shows as "(null)"
  EXPECT_EQ(launch.directory, kWorkDir);  // no trailing backslash
  EXPECT_EQ(launch.show, 5);             // SW_SHOW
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

// Whatever the decompression and the launch achieve, the run ends with 0.
TEST(RunBootstrapTest, ExitCodeZeroWhateverDecompressionAndLaunchGive) {
  const std::string setup_exe = kWorkDir + "\\Setup.exe";
  const struct {
    const char* what;
    void (*arrange)(fake::Host&);
    const char* setup_exe_after;
  } cases[] = {
      {"a launch that fails", [](fake::Host& w) { w.launch_result = 2; }, "A"},
      {"a wrong header, behind the creation of Setup.exe",
       [](fake::Host& w) {
         for (fake::Host::Resource& r : w.resources) {
           if (r.name == "TEST24") r.bytes = fake::Bytes("not compressed");
         }
         w.AddFile(kWorkDir + "\\Setup.exe", "earlier");
       },
       "<missing>"},
      {"Setup.ex_ that cannot be opened",
       [](fake::Host& w) {
         w.Rules(kWorkDir + "\\Setup.ex_").cannot_open = true;
         w.AddFile(kWorkDir + "\\Setup.exe", "earlier");
       },
       "earlier"},
      // As when "Setup.exe" is a link the launcher did not make: not written.
      {"Setup.exe that cannot be created",
       [](fake::Host& w) {
         w.Rules(kWorkDir + "\\Setup.exe").cannot_create = true;
         w.AddFile(kWorkDir + "\\Setup.exe", "earlier");
       },
       "earlier"},
      {"no memory for the buffers", [](fake::Host& w) { w.get_mem_fails_on = 1; }, "<missing>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake::Host& world = FreshWorld();
    c.arrange(world);
    EXPECT_EQ(RunLauncherToEnd(), 0);
    EXPECT_EQ(world.FileText(setup_exe), c.setup_exe_after);
    EXPECT_EQ(world.launches.size(), 1u);
    EXPECT_EQ(world.CountCalls("ReportFatal"), 0u);
    EXPECT_EQ(world.CountCalls("EndProcess"), 1u);
    EXPECT_EQ(world.exit_code, 0);
    // Held only when there is a "Setup.exe" to hold.
    EXPECT_EQ(world.CountCalls("ReadOnlyRelease"), std::string(c.setup_exe_after) != "<missing>");
  }
}

// Another process that puts its own program in place of the freshly written
// "Setup.exe" in the moment between the decompressor's close and the hold:
// the hold sees another file (or none it can hold) and nothing is started.
// An earlier "Setup.exe" that this run did not write is launched as before.
TEST(RunBootstrapTest, NeverLaunchesAProgramPutInPlaceOfTheOneWritten) {
  const std::string setup_exe = kWorkDir + "\\Setup.exe";
  const struct {
    const char* what;
    void (*arrange)(fake::Host&, const std::string&);
    bool launched;
    const char* setup_exe_after;
  } cases[] = {
      {"nobody interferes", [](fake::Host&, const std::string&) {}, true, "A"},
      {"replaced after the close",
       [](fake::Host& w, const std::string& p) {
         w.Rules(p).replaced_after_close = fake::Bytes("planted");
       },
       false, "planted"},
      {"replaced, and then held open by the other process",
       [](fake::Host& w, const std::string& p) {
         w.Rules(p).replaced_after_close = fake::Bytes("planted");
         w.Rules(p).cannot_open = true;
       },
       false, "planted"},
      {"not written by this run: the earlier file is launched",
       [](fake::Host& w, const std::string& p) {
         w.AddFile(p, "earlier");
         w.Rules(p).cannot_create = true;
       },
       true, "earlier"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake::Host& world = FreshWorld();
    c.arrange(world, setup_exe);
    EXPECT_EQ(RunLauncherToEnd(), 0);
    EXPECT_EQ(world.FileText(setup_exe), c.setup_exe_after);
    EXPECT_EQ(world.launches.size(), c.launched ? 1u : 0u);
    EXPECT_EQ(world.CountCalls("ReadOnlyHold"), 1u);
    EXPECT_EQ(world.CountCalls("ReportFatal"), 0u);
    EXPECT_EQ(world.exit_code, 0);
  }
}

}  // namespace
