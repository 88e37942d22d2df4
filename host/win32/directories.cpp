// The directory-tree routine: a directory and its missing parents, parents
// first, with CreateDirectoryA; existing directories are left alone.
#include <windows.h>

#include <string>

#include "host/host.h"
#include "host/paths.h"

namespace {

bool IsDirectory(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// `dir` has no separator at its end. A root (a drive, a network share, the
// current directory) is never created, only walked past: whether it exists
// shows when its first child is created.
bool MakeTree(const std::string& dir) {
  if (host::paths::IsRoot(dir) || IsDirectory(dir)) return true;
  if (!MakeTree(host::paths::Split(dir).directory)) return false;
  if (CreateDirectoryA(dir.c_str(), nullptr)) return true;
  // Someone else may have made it in the meantime; that is as good.
  return GetLastError() == ERROR_ALREADY_EXISTS && IsDirectory(dir);
}

}  // namespace

namespace host {

bool ForceDirectories(const std::string& path) {
  if (path.empty()) throw Exception(host_messages::kCannotCreateDir);
  return MakeTree(paths::WithoutTrailingSeparators(path));
}

}  // namespace host
