// The demo inner setup: a stand-in for the product's real "Setup.exe".
//
// The launcher decompresses it from "Setup.ex_" and starts it. It shows
// nothing; it writes what it found at its start into DemoSetup-Report.txt in
// its own folder and ends with exit code 0. The end-to-end tests, the
// benchmark and scripts/demo.sh read that report:
//
//   started-unix-ms: <milliseconds since 1970 when it started>
//   module: <its own path>
//   current-directory: <its current directory>
//   command-line: <the command line as given>
//   arguments: <number of arguments after the program name>
//   file: <size> <name>        one line per file beside it, by name
//
// The report is written under a temporary name and then renamed, so a reader
// polling for it never sees half of it.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr const char kReportName[] = "DemoSetup-Report.txt";
constexpr const char kPartialName[] = "DemoSetup-Report.partial";

// FILETIME counts 100 ns steps since 1601; this many lie before 1970.
constexpr std::uint64_t kFileTimeAtUnixEpoch = 116444736000000000ULL;

std::uint64_t UnixMilliseconds() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return (ticks - kFileTimeAtUnixEpoch) / 10000U;
}

std::string ModulePath() {
  std::vector<char> buffer(MAX_PATH);
  for (;;) {
    const DWORD length =
        GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length < buffer.size()) return std::string(buffer.data(), length);
    buffer.resize(buffer.size() * 2);
  }
}

std::string CurrentDirectory() {
  const DWORD needed = GetCurrentDirectoryA(0, nullptr);
  std::string text(needed, '\0');
  const DWORD length = GetCurrentDirectoryA(needed, text.data());
  text.resize(length);
  return text;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The plain files of `folder` with their sizes, sorted by name; the report's
// own files are left out.
std::vector<std::pair<std::string, std::uint64_t>> FilesIn(const std::string& folder) {
  std::vector<std::pair<std::string, std::uint64_t>> files;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return files;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    const std::string name = found.cFileName;
    if (name == kReportName || name == kPartialName) continue;
    const std::uint64_t size =
        (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    files.emplace_back(name, size);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  std::sort(files.begin(), files.end());
  return files;
}

void Append(std::string& report, const char* key, const std::string& value) {
  report += key;
  report += ": ";
  report += value;
  report += "\r\n";
}

bool WriteWhole(const std::string& path, const std::string& text) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == text.size();
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  const std::uint64_t started = UnixMilliseconds();
  const std::string module = ModulePath();
  const std::string folder = FolderOf(module);

  std::string report;
  Append(report, "started-unix-ms", std::to_string(started));
  Append(report, "module", module);
  Append(report, "current-directory", CurrentDirectory());
  Append(report, "command-line", GetCommandLineA());
  Append(report, "arguments", std::to_string(__argc > 0 ? __argc - 1 : 0));
  for (const auto& [name, size] : FilesIn(folder)) {
    report += "file: " + std::to_string(size) + " " + name + "\r\n";
  }

  const std::string partial = folder + "\\" + kPartialName;
  if (!WriteWhole(partial, report)) return 2;
  if (!MoveFileExA(partial.c_str(), (folder + "\\" + kReportName).c_str(),
                   MOVEFILE_REPLACE_EXISTING))
    return 3;
  return 0;
}
