#include "launcher/bootstrap.h"

#include <optional>

#include "host/host.h"
#include "launcher/app_paths.h"
#include "launcher/constants.h"
#include "launcher/extract_resource.h"
#include "launcher/inner_setup.h"
#include "launcher/payload_manifest.h"

void RunBootstrap() {
  // The application object with its hidden window; the own module.
  host::AppInitialize();
  // The title: the caption of the hidden window, never shown.
  host::AppSetTitle(AppName);
  // The work directory: the temporary directory, which ends in a
  // backslash, directly followed by kWorkDirPrefix and the application name.
  const std::string temp_directory = GetTempDirectory();
  WorkDir = temp_directory + kWorkDirPrefix + AppName;
  // Making it: missing parents first; an existing directory is used as it
  // is. When it cannot be made, the first payload file says so with its full
  // path.
  static_cast<void>(host::ForceDirectories(WorkDir));
  // From here until the process ends the work directory is held, and so
  // are the folders above it: nobody can rename, delete or replace it or
  // rename a folder above it, and every file below is found through the
  // held directory itself. One that cannot be held so (a junction, a
  // symbolic link, none at all) gets no file: the first row fails as in a
  // work directory that could not be made.
  const host::DirectoryHold work_directory(WorkDir);
  // Writing the payload: every row, in order, each written and closed
  // before the next.
  for (const PayloadEntry& row : PayloadManifest) {
    const std::string path = WithTrailingBackslash(WorkDir) + row.FileName;
    if (!work_directory.Held()) {
      throw EFCreateError(FormatMessage1(host_messages::kFCreateError, path));
    }
    ExtractResourceToFile(row.ResourceType, row.ResourceName, path);
  }
  // Preparing the inner setup: the setup row decompressed into kSetupExeName;
  // whatever it achieves, the launch follows. What it answers is the digest
  // of the one program this run vouches for.
  const std::optional<digest::Sha256Digest> vouched = PrepareInnerSetup();
  // The launch: through the shell, no parameters (an empty text, not none),
  // the work directory as the started program's current directory. Its
  // answer is not looked at, and nothing waits for the program.
  SetupExePath = WithTrailingBackslash(WorkDir) + kSetupExeName;
  // The launch runs elevated, so it starts only the bytes vouched for: from
  // here until the process ends the inner setup is held open for reading only
  // (nobody can write, replace, rename or delete it, and the hold is refused
  // while anyone still has it open for writing), and it is started only when
  // what the hold reads is exactly that program, and only while it is still
  // the one entry of its name in the work directory (a launch by path could
  // start a "SETUP.EXE" beside it). Anything else, nothing to vouch for, or
  // a file that cannot be held: no launch.
  std::optional<host::ReadOnlyHold> inner_setup;
  if (vouched) {
    HoldInnerSetup(SetupExePath, inner_setup);
    if (inner_setup->Held() && HoldsVouchedBytes(*inner_setup, *vouched) &&
        host::IsOnlyEntryOfItsName(SetupExePath)) {
      static_cast<void>(
          host::Launch("open", SetupExePath.c_str(), "", WorkDir.c_str(), kShowCommand));
    }
  }
  // The message loop; there is no main window, so it returns at once.
  host::AppRun();
  // The end: exit code 0, whatever the decompression and the launch gave.
  host::EndProcess();
}
