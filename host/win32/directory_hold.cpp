// Holding the work directory: open, without following a reparse point, and
// shared for reading and writing but not for deletion. Windows checks the
// sharing of a directory as of a file, so while the handle is open nobody can
// rename or delete the directory, or move another one (a junction) into its
// place: all of that needs delete access to it.
#include "host/win32/directory_hold.h"

#include <utility>
#include <vector>

#include "host/host.h"
#include "host/win32/open_in_place.h"

namespace {

// Paths compared as Windows compares them: ASCII letters without case, '/'
// as '\\', trailing separators dropped.
std::string Key(const std::string& path) {
  std::string key = path;
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == '/') c = '\\';
  }
  while (!key.empty() && key.back() == '\\') key.pop_back();
  return key;
}

// The directories held now, with their handles. One thread; the launcher
// holds one, tests a few.
std::vector<std::pair<std::string, HANDLE>>& HeldNow() {
  static std::vector<std::pair<std::string, HANDLE>> held;
  return held;
}

}  // namespace

namespace host::win32 {

HANDLE HeldDirectory(const std::string& directory) {
  const std::string key = Key(directory);
  for (const auto& entry : HeldNow()) {
    if (entry.first == key) return entry.second;
  }
  return nullptr;
}

}  // namespace host::win32

namespace host {

DirectoryHold::DirectoryHold(const std::string& path) {
  // Not shared for deletion: that is what keeps it in place.
  const HANDLE handle = win32::OpenDirectoryInPlace(path, FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (handle == INVALID_HANDLE_VALUE) return;
  try {
    HeldNow().emplace_back(Key(path), handle);
  } catch (...) {
    // Not recorded, so not used: let it go rather than hold it unused.
    CloseHandle(handle);
    return;
  }
  handle_ = reinterpret_cast<std::intptr_t>(handle);
}

DirectoryHold::~DirectoryHold() {
  if (handle_ == -1) return;
  const HANDLE handle = reinterpret_cast<HANDLE>(handle_);
  auto& held = HeldNow();
  for (auto entry = held.begin(); entry != held.end(); ++entry) {
    if (entry->second == handle) {
      held.erase(entry);
      break;
    }
  }
  CloseHandle(handle);
}

}  // namespace host
