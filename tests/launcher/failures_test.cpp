// An error in the bootstrap stops it at once: nothing later runs, the error
// reaches the last-chance report, and the run ends with exit code 1 (or, when
// the system takes the error over, is left to the system).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/payload_manifest.h"
#include "tests/launcher/payload_world.h"

namespace {

using launcher_test::FreshWorld;
using launcher_test::kWorkDir;
using launcher_test::RunLauncherToEnd;

std::string RowPath(std::size_t row) { return kWorkDir + "\\" + PayloadManifest[row - 1].FileName; }

// Rows before `row` are on disk, `row` and all later ones are not, and
// nothing after the walk ran.
void ExpectStoppedAtRow(const fake::Host& world, std::size_t row) {
  for (std::size_t k = 1; k <= kPayloadRowCount; ++k) {
    EXPECT_EQ(world.FileExists(RowPath(k)), k < row) << "row " << k;
  }
  EXPECT_FALSE(world.FileExists(kWorkDir + "\\Setup.exe"));
  EXPECT_EQ(world.CountCalls("FileOpen"), 0u) << "decompressed";
  EXPECT_TRUE(world.launches.empty()) << "launched";
  EXPECT_EQ(world.CountCalls("AppRun"), 0u);
  EXPECT_EQ(world.CountCalls("EndProcess"), 0u);
  EXPECT_EQ(world.exit_code, 1);
  EXPECT_EQ(world.OpenHandles(), 0u);
}

TEST(BootstrapFailureTest, MissingResourceStopsAtItsRow) {
  for (const std::size_t row : {1u, 2u, 13u, 24u, 25u}) {
    SCOPED_TRACE(row);
    fake::Host& world = FreshWorld(row);
    EXPECT_EQ(RunLauncherToEnd(), 1);
    EXPECT_EQ(world.fatal_class, "EResNotFound");
    EXPECT_EQ(world.fatal_message, "Ressource Test" + std::to_string(row) + " nicht gefunden");
    EXPECT_EQ(world.CountCalls("ResourceData"), row);
    ExpectStoppedAtRow(world, row);
  }
}

TEST(BootstrapFailureTest, FileThatCannotBeWrittenStopsAtItsRow) {
  const struct {
    const char* what;
    std::size_t row;
    void (*arrange)(fake::Host&, const std::string& path);
    const char* error_class;
    bool partial_file;  // the row's file stays, partly written
  } cases[] = {
      {"cannot be created", 5,
       [](fake::Host& w, const std::string& p) { w.Rules(p).cannot_create = true; },
       "EFCreateError", false},
      {"held by another process", 12,
       [](fake::Host& w, const std::string& p) {
         w.AddFile(p, "held");
         w.Rules(p).locked = true;
       },
       "EFCreateError", true},
      {"disk full", 9, [](fake::Host& w, const std::string& p) { w.Rules(p).write_capacity = 3; },
       "EWriteError", true},
      // One name one file: refused as a file that cannot be created.
      {"a case twin beside an earlier file", 3,
       [](fake::Host& w, const std::string& p) {
         w.AddFile(p, "earlier");
         w.Rules(p).case_twin = true;
       },
       "EFCreateError", true},
      {"a case twin that comes while the new file is written", 7,
       [](fake::Host& w, const std::string& p) { w.Rules(p).case_twin_after_create = true; },
       "EFCreateError", false},  // made by this run, so removed again
      {"a case twin that comes while an earlier file is rewritten", 8,
       [](fake::Host& w, const std::string& p) {
         w.AddFile(p, "earlier");
         w.Rules(p).case_twin_after_create = true;
       },
       "EFCreateError", true},  // not made by this run: it stays, as written
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake::Host& world = FreshWorld();
    c.arrange(world, RowPath(c.row));
    EXPECT_EQ(RunLauncherToEnd(), 1);
    EXPECT_EQ(world.fatal_class, c.error_class);
    if (std::string(c.error_class) == "EFCreateError") {
      EXPECT_EQ(world.fatal_message, "Datei " + RowPath(c.row) + " kann nicht erstellt werden");
    } else {
      EXPECT_EQ(world.fatal_message, "Stream-Write-Fehler");
    }
    for (std::size_t k = 1; k <= kPayloadRowCount; ++k) {
      if (k == c.row) continue;
      EXPECT_EQ(world.FileExists(RowPath(k)), k < c.row) << "row " << k;
    }
    EXPECT_EQ(world.FileExists(RowPath(c.row)), c.partial_file);
    EXPECT_EQ(world.OpenHandles(), 0u);
    EXPECT_TRUE(world.launches.empty());
    EXPECT_EQ(world.CountCalls("EndProcess"), 0u);
    EXPECT_EQ(world.exit_code, 1);
  }
}

// A work directory that cannot be made is not reported by itself: row 1 then
// fails with its full path.
TEST(BootstrapFailureTest, WorkDirectoryThatCannotBeMadeFailsOnRowOne) {
  fake::Host& world = FreshWorld();
  world.Rules(kWorkDir).cannot_create = true;
  EXPECT_EQ(RunLauncherToEnd(), 1);
  EXPECT_EQ(world.CountCalls("ForceDirectories"), 1u);
  EXPECT_EQ(world.fatal_class, "EFCreateError");
  EXPECT_EQ(world.fatal_message, "Datei " + RowPath(1) + " kann nicht erstellt werden");
  ExpectStoppedAtRow(world, 1);
}

// A work directory that is a link (a junction or a symbolic link to a folder
// elsewhere), or that cannot be held for another reason, gets no file: row
// 1 fails as in one that could not be made, before its resource is looked up.
TEST(BootstrapFailureTest, WorkDirectoryThatCannotBeHeldGetsNoFile) {
  for (const bool as_link : {true, false}) {
    SCOPED_TRACE(as_link ? "a link" : "cannot be opened");
    fake::Host& world = FreshWorld();
    world.AddDirectory(kWorkDir);
    world.AddFile(kWorkDir + "\\Setup.exe", "an earlier inner setup");
    if (as_link) {
      world.Rules(kWorkDir).link = true;
    } else {
      world.Rules(kWorkDir).cannot_open = true;
    }
    EXPECT_EQ(RunLauncherToEnd(), 1);
    EXPECT_EQ(world.CountCalls("DirectoryHold"), 1u);
    EXPECT_EQ(world.CountCalls("DirectoryRelease"), 0u);
    EXPECT_EQ(world.fatal_class, "EFCreateError");
    EXPECT_EQ(world.fatal_message, "Datei " + RowPath(1) + " kann nicht erstellt werden");
    EXPECT_EQ(world.CountCalls("ResourceData"), 0u);
    EXPECT_EQ(world.CountCalls("FileStream"), 0u);
    EXPECT_EQ(world.FileText(kWorkDir + "\\Setup.exe"), "an earlier inner setup");
    for (std::size_t k = 1; k <= kPayloadRowCount; ++k) {
      EXPECT_FALSE(world.FileExists(RowPath(k))) << "row " << k;
    }
    EXPECT_TRUE(world.launches.empty());
    EXPECT_EQ(world.CountCalls("EndProcess"), 0u);
  }
}

TEST(BootstrapFailureTest, FailingTemporaryDirectoryIsReported) {
  fake::Host& world = FreshWorld();
  world.temp_path_fails = true;
  EXPECT_EQ(RunLauncherToEnd(), 1);
  EXPECT_EQ(world.fatal_class, "Exception");
  EXPECT_EQ(world.fatal_message, "Das tempor\xE4re Verzeichnis kann nicht ermittelt werden");
  EXPECT_EQ(world.CountCalls("ForceDirectories"), 0u);
  EXPECT_EQ(world.CountCalls("ResourceData"), 0u);
  ExpectStoppedAtRow(world, 1);
}

// The last-chance report asks the system first (UnhandledExceptionFilter),
// unless a debugger is attached: the box when the system hands the error
// back, no box and the process left to the system when the system takes it
// over. The error is row 3's missing resource, so rows 1 and 2 stay either way.
TEST(LastChanceReportTest, AsksTheSystemFirstUnlessADebuggerIsAttached) {
  const std::string error = "EResNotFound Ressource Test3 nicht gefunden";
  const std::string asked = "UnhandledExceptionFilter " + error;
  const std::string box = "ReportBox " + error;
  const std::string left = "LeaveToSystem " + error;
  const struct {
    const char* what;
    bool debugger_attached;
    host::UnhandledAnswer answer;
    std::vector<std::string> steps;  // of the report, in order
    int exit_code;
  } cases[] = {
      // Catches a filter never asked, or its answer not looked at.
      {"the system hands the error back",
       false,
       host::UnhandledAnswer::kExecuteHandler,
       {asked, box},
       1},
      // Catches the box shown all the same, or shown before leaving.
      {"the system takes the error over",
       false,
       host::UnhandledAnswer::kContinueSearch,
       {asked, left},
       static_cast<int>(host::kUnhandledErrorCode)},
      // Catches the filter asked while a debugger is attached.
      {"a debugger is attached", true, host::UnhandledAnswer::kContinueSearch, {box}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake::Host& world = FreshWorld(3);
    world.debugger_attached = c.debugger_attached;
    world.unhandled_answer = c.answer;
    EXPECT_EQ(RunLauncherToEnd(), c.exit_code);
    std::vector<std::string> steps;
    for (const std::string& line : world.log) {
      for (const char* step : {"UnhandledExceptionFilter ", "ReportBox ", "LeaveToSystem "}) {
        if (line.rfind(step, 0) == 0) steps.push_back(line);
      }
    }
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(world.log.back(), c.steps.back()) << "nothing after the report's end";
    EXPECT_EQ(world.exit_code, c.exit_code);
    EXPECT_EQ(world.fatal_class, c.steps.back() == box ? "EResNotFound" : "");
    EXPECT_TRUE(world.FileExists(RowPath(1)) && world.FileExists(RowPath(2)));
    EXPECT_FALSE(world.FileExists(RowPath(3)));
    EXPECT_TRUE(world.launches.empty());
    EXPECT_EQ(world.CountCalls("EndProcess"), 0u);
    EXPECT_EQ(world.OpenHandles(), 0u);
  }
}

}  // namespace
