#include "launcher/bootstrap.h"

#include "host/host.h"
#include "launcher/app_paths.h"
#include "launcher/extract_resource.h"
#include "launcher/inner_setup.h"
#include "launcher/payload_manifest.h"

namespace {

// The show command of the launch: SW_SHOW.
constexpr int kShowCommand = 5;

}  // namespace

void RunBootstrap() {
  // 1. The application object with its hidden window; the own module.
  host::AppInitialize();
  // 2. The title: the caption of the hidden window, never shown.
  host::AppSetTitle(AppName);
  // 3. and 4. The work directory: the temporary directory, which ends in a
  // backslash, directly followed by "Inst-" and the application name.
  const std::string temp_directory = GetTempDirectory();
  WorkDir = temp_directory + WorkDirPrefix + AppName;
  // 5. Missing parents first; an existing directory is used as it is. When
  // it cannot be made, the first file of step 6 says so with its full path.
  static_cast<void>(host::ForceDirectories(WorkDir));
  // 6. Every row, in order, each written and closed before the next.
  for (const PayloadEntry& row : PayloadManifest) {
    ExtractResourceToFile(row.ResourceType, row.ResourceName,
                          WithTrailingBackslash(WorkDir) + row.FileName);
  }
  // 7. "Setup.ex_" into "Setup.exe"; whatever it achieves, the launch follows.
  PrepareInnerSetup();
  // 8. and 9. Through the shell, no parameters (an empty text, not none), the
  // work directory as the started program's current directory. Its answer
  // is not looked at, and nothing waits for the program.
  SetupExePath = WithTrailingBackslash(WorkDir) + "Setup.exe";
  // From the end of the decompression until the process ends, "Setup.exe"
  // is kept open for reading only: the shell can start it, but nobody can
  // put another program in its place first. Not there: nothing to hold.
  // Another program put in its place in the moment between the decompressor's
  // close and the hold is never started: it would run elevated.
  const host::ReadOnlyHold inner_setup(SetupExePath);
  if (!inner_setup.Replaced()) {
    static_cast<void>(
        host::Launch("open", SetupExePath.c_str(), "", WorkDir.c_str(), kShowCommand));
  }
  // 10. The run step; there is no main window, so it returns at once.
  host::AppRun();
  // 11. Exit code 0, whatever the decompression and the launch gave.
  host::EndProcess();
}
