// Holding a file for reading: shared for reading only, so it can be read and
// a program started from it, but not written, replaced, renamed or deleted.
// Found and checked by the file layer (file_layer.h).
#include <windows.h>

#include <utility>

#include "host/host.h"
#include "host/win32/file_layer.h"
#include "host/win32/handle.h"

namespace host {

ReadOnlyHold::ReadOnlyHold(const std::string& path) {
  win32::OpenedFile file = win32::OpenFile(path, win32::FileUse::kHold);
  in_use_ = file.in_use;
  handle_ = win32::ToHost(std::move(file.handle));
}

ReadOnlyHold::~ReadOnlyHold() { win32::AdoptFromHost(handle_).Reset(); }

std::int32_t ReadOnlyHold::Read(void* buffer, std::int32_t count) {
  if (handle_ == -1 || count < 0) return -1;
  DWORD moved = 0;
  if (!ReadFile(win32::FromHost(handle_).Get(), buffer, static_cast<DWORD>(count), &moved,
                nullptr)) {
    return -1;
  }
  return static_cast<std::int32_t>(moved);
}

}  // namespace host
