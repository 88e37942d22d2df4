// Helpers of the Windows host tests: a scratch folder of their own, whole-file
// reads and writes, and child processes of the test program itself.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/host_folder.h"

namespace win32_test {

// A fresh folder under the temporary directory, removed with everything in
// it when the object goes. `Path()` has no trailing backslash.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "\\" + name; }

 private:
  std::string path_;
};

// A ScratchFolder as the folder of the tables that every host answers
// (tests/support/host_folder.h).
class ScratchHostFolder : public test_support::HostFolder {
 public:
  std::string Path(const std::string& name) const override;
  void PutFile(const std::string& name, const std::string& bytes) override;
  void MakeDirectory(const std::string& name) override;
  std::optional<std::string> FileBytes(const std::string& name) const override;
  bool IsDirectory(const std::string& name) const override;

  static std::unique_ptr<test_support::HostFolder> Fresh() {
    return std::make_unique<ScratchHostFolder>();
  }

 private:
  ScratchFolder folder_;
};

bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
// The whole file; fails the test when it cannot be read.
std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& bytes);

// The value of an environment variable the test driver sets; fails the test
// when it is missing.
std::string RequiredEnv(const char* name);

// This test program started as a child; `process` is null when it could not
// be started, and the caller closes it otherwise.
struct SelfChild {
  HANDLE process;
  DWORD id;
};

// Starts this test program with `arguments` (a child mode, see child_modes.h)
// and answers at once.
SelfChild StartSelf(const std::string& arguments);

// The same, waiting for the child: answers its exit code, or -1 when it could
// not be started or did not end within 60 seconds.
int RunSelf(const std::string& arguments);

// The Linux path of a Windows path, as Wine maps it (kernel32's
// wine_get_unix_file_name); empty when there is none (not under Wine).
std::string UnixPath(const std::string& windows_path);

// Runs a Linux program from here and waits for it (`start /wait /unix`
// through cmd): a Linux process, which Windows sharing and holds do not
// stop. The arguments go as they are, so none may hold a space. The Linux
// program's exit code does not come back: answers false only when cmd
// could not be run or did not end within a minute.
bool RunLinux(const std::string& program, const std::vector<std::string>& arguments);

// The full path of this test program.
std::string SelfPath();

// The full path of launch_marker.exe beside it (launch_marker.cpp).
std::string LaunchMarkerPath();

// What launch_marker.exe wrote when started in `folder`: its current
// directory and its command line. Waits up to 30 seconds for it; empty
// when nothing came.
struct Launched {
  std::string directory;
  std::string command_line;
};
Launched WaitForLaunchMarker(const std::string& folder);

}  // namespace win32_test
