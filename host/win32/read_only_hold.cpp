// Holding a file for reading: shared for reading only, so it can be read and
// a program started from it, but not written, replaced, renamed or deleted.
#include <windows.h>

#include "host/host.h"
#include "host/win32/created_files.h"

namespace host {

ReadOnlyHold::ReadOnlyHold(const std::string& path) {
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) handle_ = reinterpret_cast<std::intptr_t>(file);
  // The file this process made at `path` is not the one held (or none is
  // held): somebody put another file there after it was closed.
  if (win32::WasCreated(path)) {
    replaced_ = file == INVALID_HANDLE_VALUE || !win32::IsCreatedFile(path, file);
  }
}

ReadOnlyHold::~ReadOnlyHold() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace host
