#include "tests/win32/test_support.h"

#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

namespace win32_test {
namespace {

void RemoveTree(const std::string& dir) {
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA((dir + "\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = found.cFileName;
      if (name == "." || name == "..") continue;
      const std::string path = dir + "\\" + name;
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        RemoveTree(path);
      } else {
        // DeleteFileA refuses a read-only file, so the attribute is cleared first.
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(path.c_str());
      }
    } while (FindNextFileA(search, &found));
    // The open search would keep the directory in use, so it ends before the removal below.
    FindClose(search);
  }
  RemoveDirectoryA(dir.c_str());
}

}  // namespace

// The process id keeps parallel runs apart and the counter keeps folders of one run apart, as in
// host-test-1234-1, then host-test-1234-2. A name left by an earlier process is skipped; another
// error ends the loop.
ScratchFolder::ScratchFolder() {
  char temp[MAX_PATH + 1] = {};
  GetTempPathA(MAX_PATH, temp);
  static unsigned counter = 0;
  for (;;) {
    std::ostringstream name;
    name << temp << "host-test-" << GetCurrentProcessId() << "-" << ++counter;
    path_ = name.str();
    if (CreateDirectoryA(path_.c_str(), nullptr)) break;
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      ADD_FAILURE() << "cannot create " << path_;
      break;
    }
  }
}

ScratchFolder::~ScratchFolder() { RemoveTree(path_); }

std::string ScratchHostFolder::Path(const std::string& name) const {
  std::string path = folder_.File(name);
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

void ScratchHostFolder::PutFile(const std::string& name, const std::string& bytes) {
  WriteWholeFile(Path(name), bytes);
}

void ScratchHostFolder::MakeDirectory(const std::string& name) {
  EXPECT_TRUE(CreateDirectoryA(Path(name).c_str(), nullptr)) << name;
}

std::optional<std::string> ScratchHostFolder::FileBytes(const std::string& name) const {
  if (!FileExists(Path(name))) return std::nullopt;
  return ReadWholeFile(Path(name));
}

bool ScratchHostFolder::IsDirectory(const std::string& name) const {
  return DirectoryExists(Path(name));
}

bool FileExists(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DirectoryExists(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing path would pass
  // as a directory.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  EXPECT_TRUE(out.good()) << "cannot write " << path;
}

std::string RequiredEnv(const char* name) {
  const char* value = std::getenv(name);
  EXPECT_NE(value, nullptr) << name << " is set by the test driver";
  return value != nullptr ? value : "";
}

std::string SelfPath() {
  char path[MAX_PATH + 1] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  return path;
}

std::string LaunchMarkerPath() {
  const std::string self = SelfPath();
  return self.substr(0, self.find_last_of('\\') + 1) + "launch_marker.exe";
}

// Waits up to about 30 seconds (300 times 100 ms), then splits at the first newline: "a\nb\nc"
// gives "a" and "b\nc". Without a file both parts are empty.
Launched WaitForLaunchMarker(const std::string& folder) {
  const std::string written = folder + "\\launched.txt";
  for (int i = 0; i < 300 && !FileExists(written); ++i) Sleep(100);
  Sleep(200);  // written whole
  const std::string text = FileExists(written) ? ReadWholeFile(written) : "";
  const std::string::size_type cut = text.find('\n');
  if (cut == std::string::npos) return {text, ""};
  return {text.substr(0, cut), text.substr(cut + 1)};
}

std::string UnixPath(const std::string& windows_path) {
  using UnixFileName = char*(CDECL*)(LPCWSTR);
  const auto convert = reinterpret_cast<UnixFileName>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  if (convert == nullptr) return "";
  std::wstring wide(windows_path.begin(), windows_path.end());  // ASCII paths of the tests
  char* unix_path = convert(wide.c_str());
  if (unix_path == nullptr) return "";
  std::string answer = unix_path;
  HeapFree(GetProcessHeap(), 0, unix_path);
  return answer;
}

bool RunLinux(const std::string& program, const std::vector<std::string>& arguments) {
  // Nothing quoted: start takes a quoted first text for a title, and hands
  // quotes on to the Linux program as they are.
  std::string command = "cmd.exe /c start /wait /unix " + program;
  for (const std::string& argument : arguments) command += " " + argument;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  const bool ended = WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0;
  if (!ended) TerminateProcess(process.hProcess, 99);
  CloseHandle(process.hProcess);
  return ended;
}

SelfChild StartSelf(const std::string& arguments) {
  std::string command = "\"" + SelfPath() + "\" " + arguments;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return {nullptr, 0};
  }
  CloseHandle(process.hThread);
  return {process.hProcess, process.dwProcessId};
}

// Answers -1 both when the child cannot start and when it is ended after 60 seconds; the 99 is not
// read back.
int RunSelf(const std::string& arguments) {
  const SelfChild child = StartSelf(arguments);
  if (child.process == nullptr) return -1;
  DWORD code = static_cast<DWORD>(-1);
  if (WaitForSingleObject(child.process, 60000) == WAIT_OBJECT_0) {
    GetExitCodeProcess(child.process, &code);
  } else {
    TerminateProcess(child.process, 99);
  }
  CloseHandle(child.process);
  return static_cast<int>(code);
}

}  // namespace win32_test
