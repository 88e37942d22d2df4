// The decompressor's plain file handles. None of these raises: failures
// answer -1 and the caller tests for a negative handle or count. Every file
// is found and checked by the file layer (file_layer.h).
#include <windows.h>

#include "host/host.h"
#include "host/win32/file_layer.h"
#include "host/win32/handle.h"

namespace host {
namespace {

std::int32_t Opened(win32::OpenedFile file) {
  return static_cast<std::int32_t>(win32::ToHost(std::move(file.handle)));
}

HANDLE AsHandle(std::int32_t handle) { return win32::FromHost(handle).Get(); }

}  // namespace

std::int32_t FileOpen(const std::string& path) {
  return Opened(win32::OpenFile(path, win32::FileUse::kRead));
}

std::int32_t FileCreate(const std::string& path) {
  return Opened(win32::OpenFile(path, win32::FileUse::kCreate));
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

void FileClose(std::int32_t handle) { win32::AdoptFromHost(handle).Reset(); }

void FileDelete(const std::string& path) { win32::DeleteInPlace(path); }

}  // namespace host
