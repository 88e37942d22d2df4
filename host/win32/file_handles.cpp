// The decompressor's plain file handles. None of these raises: failures
// answer -1 and the caller tests for a negative handle or count. A handle is
// the Win32 HANDLE value itself, which fits 32 bits in this 32-bit program.
#include <windows.h>

#include "host/host.h"
#include "host/win32/open_in_place.h"

namespace {

HANDLE AsHandle(std::int32_t handle) {
  return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(handle));
}

std::int32_t FromHandle(HANDLE handle) {
  if (handle == INVALID_HANDLE_VALUE) return -1;
  return static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(handle));
}

}  // namespace

namespace host {

// Both never through a link, and in the held work directory relative to its
// handle: see open_in_place.h. Nothing is recorded about the file, so there
// is nothing that could fail once the handle is open.
std::int32_t FileOpen(const std::string& path) {
  return FromHandle(win32::OpenInPlace(path, win32::FileUse::kRead));
}

std::int32_t FileCreate(const std::string& path) {
  return FromHandle(win32::OpenInPlace(path, win32::FileUse::kCreate));
}

std::int32_t FileRead(std::int32_t handle, void* buffer, std::int32_t count) {
  if (count < 0) return -1;
  DWORD moved = 0;
  if (!ReadFile(AsHandle(handle), buffer, static_cast<DWORD>(count), &moved, nullptr)) return -1;
  return static_cast<std::int32_t>(moved);
}

std::int32_t FileWrite(std::int32_t handle, const void* buffer, std::int32_t count) {
  if (count < 0) return -1;
  DWORD moved = 0;
  if (!WriteFile(AsHandle(handle), buffer, static_cast<DWORD>(count), &moved, nullptr)) return -1;
  return static_cast<std::int32_t>(moved);
}

std::int32_t FileSeek(std::int32_t handle, std::int32_t offset) {
  if (offset < 0) return -1;
  const DWORD moved = SetFilePointer(AsHandle(handle), offset, nullptr, FILE_BEGIN);
  if (moved == INVALID_SET_FILE_POINTER) return -1;
  return static_cast<std::int32_t>(moved);
}

void FileFlush(std::int32_t handle) { FlushFileBuffers(AsHandle(handle)); }

void FileClose(std::int32_t handle) { CloseHandle(AsHandle(handle)); }

// Found as the opens find a file: a link put in the file's place is left
// alone, and so is whatever it leads to.
void FileDelete(const std::string& path) { win32::DeleteInPlace(path); }

}  // namespace host
