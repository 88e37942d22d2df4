// The directory-tree routine: a directory and its missing parents, parents
// first, with CreateDirectoryA; existing directories are left alone.
#include <windows.h>

#include <string>

#include "host/host.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsDirectory(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A drive ("C:"), a network share (\\server\share) or nothing at all:
// never created, only walked past. Whether it exists shows when its first
// child is created.
bool IsRoot(const std::string& path) {
  if (path.empty() || (path.size() == 2 && path[1] == ':')) return true;
  if (path.size() < 3 || !IsSeparator(path[0]) || !IsSeparator(path[1])) return false;
  const std::string::size_type server_end = path.find_first_of("\\/", 2);
  return server_end == std::string::npos ||
         path.find_first_of("\\/", server_end + 1) == std::string::npos;
}

// `dir` has no trailing separator.
bool MakeTree(const std::string& dir) {
  if (IsRoot(dir) || IsDirectory(dir)) return true;
  const std::string::size_type cut = dir.find_last_of("\\/");
  if (cut != std::string::npos) {
    std::string parent = dir.substr(0, cut);
    while (!parent.empty() && IsSeparator(parent.back())) parent.pop_back();
    if (!MakeTree(parent)) return false;
  }
  if (CreateDirectoryA(dir.c_str(), nullptr)) return true;
  // Someone else may have made it in the meantime; that is as good.
  return GetLastError() == ERROR_ALREADY_EXISTS && IsDirectory(dir);
}

}  // namespace

namespace host {

bool ForceDirectories(const std::string& path) {
  if (path.empty()) throw Exception(host_messages::kCannotCreateDir);
  std::string dir = path;
  while (!dir.empty() && IsSeparator(dir.back())) dir.pop_back();
  return MakeTree(dir);
}

}  // namespace host
