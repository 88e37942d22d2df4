// The decompressor's plain file handles. None of these raises: failures
// answer -1 and the caller tests for a negative handle or count. A handle is
// the Win32 HANDLE value itself, which fits 32 bits in this 32-bit program.
#include <windows.h>

#include "host/host.h"
#include "host/win32/create_no_links.h"
#include "host/win32/created_files.h"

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

std::int32_t FileOpen(const std::string& path) {
  return FromHandle(CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Never through a link: see create_no_links.h.
// The file made is remembered, so that a later hold can tell it from a file
// put in its place after it was closed (see ReadOnlyHold).
std::int32_t FileCreate(const std::string& path) {
  const HANDLE file = win32::CreateForWritingWithoutLinks(path);
  if (file != INVALID_HANDLE_VALUE) win32::RememberCreated(path, file);
  return FromHandle(file);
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

void FileFlush(std::int32_t handle) { FlushFileBuffers(AsHandle(handle)); }

void FileClose(std::int32_t handle) { CloseHandle(AsHandle(handle)); }

void FileDelete(const std::string& path) {
  DeleteFileA(path.c_str());
  win32::ForgetCreated(path);
}

}  // namespace host
