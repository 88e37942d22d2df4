// Directory tree and temporary directory of host/host.h over POSIX, for
// native builds. Paths use '/'; the temporary directory ends in '/' where the
// Windows one ends in a backslash.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/host.h"

namespace host {
namespace {

bool IsDirectory(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Parents first; an existing directory is left alone.
bool MakeTree(const std::string& path) {
  if (path.empty() || IsDirectory(path)) return true;
  const std::string::size_type slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakeTree(path.substr(0, slash))) return false;
  if (::mkdir(path.c_str(), 0777) == 0) return true;
  return errno == EEXIST && IsDirectory(path);
}

}  // namespace

bool ForceDirectories(const std::string& path) {
  if (path.empty()) throw Exception(host_messages::kCannotCreateDir);
  std::string stripped = path;
  while (stripped.size() > 1 && stripped.back() == '/') stripped.pop_back();
  return MakeTree(stripped);
}

// GetTempPathA semantics over $TMPDIR, else /tmp.
std::uint32_t TempPath(std::uint32_t length, char* buffer) {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string dir = (tmpdir != nullptr && *tmpdir != '\0') ? tmpdir : "/tmp";
  if (dir.back() != '/') dir += '/';
  const auto size = static_cast<std::uint32_t>(dir.size());
  if (size + 1 > length) return size + 1;
  std::memcpy(buffer, dir.c_str(), size + 1);
  return size;
}

}  // namespace host
