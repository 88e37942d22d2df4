// Holding a file for reading: shared for reading only, so it can be read and
// a program started from it, but not written, replaced, renamed or deleted.
// Opened as every file of host_win32 is (open_in_place.h): never through a
// link, and in the held work directory relative to its handle.
#include <windows.h>

#include "host/host.h"
#include "host/win32/open_in_place.h"

namespace host {

ReadOnlyHold::ReadOnlyHold(const std::string& path) {
  const HANDLE file = win32::OpenInPlace(path, win32::FileUse::kHold, &in_use_);
  if (file != INVALID_HANDLE_VALUE) handle_ = reinterpret_cast<std::intptr_t>(file);
}

ReadOnlyHold::~ReadOnlyHold() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

std::int32_t ReadOnlyHold::Read(void* buffer, std::int32_t count) {
  if (handle_ == -1 || count < 0) return -1;
  DWORD moved = 0;
  if (!ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, static_cast<DWORD>(count), &moved,
                nullptr)) {
    return -1;
  }
  return static_cast<std::int32_t>(moved);
}

}  // namespace host
