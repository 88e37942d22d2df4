#include "host/win32/created_files.h"

#include <cstdint>
#include <map>

namespace {

// A file on its volume: what stays the same however the file is reached.
struct FileIdentity {
  DWORD volume = 0;
  DWORD index_high = 0;
  DWORD index_low = 0;
  bool operator==(const FileIdentity& other) const {
    return volume == other.volume && index_high == other.index_high && index_low == other.index_low;
  }
};

bool IdentityOf(HANDLE file, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return false;
  identity = FileIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return true;
}

// Paths compared as Windows compares them: ASCII letters without case.
std::string Key(const std::string& path) {
  std::string key = path;
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == '/') c = '\\';
  }
  return key;
}

// Made by FileCreate in this process. One thread; a handful of entries.
std::map<std::string, FileIdentity>& Created() {
  static std::map<std::string, FileIdentity> created;
  return created;
}

}  // namespace

namespace host::win32 {

void RememberCreated(const std::string& path, HANDLE file) {
  FileIdentity identity;
  if (IdentityOf(file, identity)) {
    Created()[Key(path)] = identity;
  } else {
    // Without an identity no later file can be told from it: nothing matches.
    Created()[Key(path)] = FileIdentity{0, 0xFFFFFFFF, 0xFFFFFFFF};
  }
}

void ForgetCreated(const std::string& path) { Created().erase(Key(path)); }

bool WasCreated(const std::string& path) { return Created().count(Key(path)) != 0; }

bool IsCreatedFile(const std::string& path, HANDLE file) {
  const auto made = Created().find(Key(path));
  FileIdentity identity;
  return made != Created().end() && IdentityOf(file, identity) && identity == made->second;
}

}  // namespace host::win32
