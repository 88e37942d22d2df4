// An open registry key, closed when it goes: the one owner of an HKEY in
// host_win32 (the launch names the machine's own program class by one).
#pragma once

#include <windows.h>

namespace host::win32 {

class RegistryKey {
 public:
  // Opens `subkey` of `root` with `access`; Empty() when it cannot be opened.
  RegistryKey(HKEY root, const char* subkey, REGSAM access) {
    if (RegOpenKeyExA(root, subkey, 0, access, &key_) != ERROR_SUCCESS) key_ = nullptr;
  }
  ~RegistryKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  bool Empty() const { return key_ == nullptr; }
  HKEY Get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

}  // namespace host::win32
