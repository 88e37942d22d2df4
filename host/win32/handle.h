// The one owner of a Windows handle in host_win32, and the one place where
// a handle becomes the integer that host/host.h hands out and back.
//
// INVALID_HANDLE_VALUE is the only empty value: no file or directory handle
// is ever that value, while 0 can be one on some systems, and the host's
// integer handles use -1 for "none", which is INVALID_HANDLE_VALUE's bits.
#pragma once

#include <windows.h>

#include <cstdint>
#include <utility>

namespace host::win32 {

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { Close(); }
  Handle(Handle&& other) noexcept : handle_(other.Release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  bool Empty() const { return handle_ == INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return handle_; }
  HANDLE Release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
  void Reset(HANDLE handle = INVALID_HANDLE_VALUE) {
    Close();
    handle_ = handle;
  }

 private:
  void Close() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// ---- The host's integer handles ---------------------------------------------
// A HANDLE of this 32-bit program fits both the std::int32_t of the plain
// file handles and the std::intptr_t that the host's classes keep, and an
// empty Handle gives -1 either way.

inline std::intptr_t ToHost(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }
inline HANDLE FromHost(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
// Gives up ownership: the host's caller closes it (FileClose, a destructor).
inline std::intptr_t ToHost(Handle handle) { return ToHost(handle.Release()); }
// Takes ownership back, to close it.
inline Handle AdoptFromHost(std::intptr_t handle) { return Handle(FromHost(handle)); }

static_assert(sizeof(HANDLE) == sizeof(std::int32_t),
              "a host file handle is a HANDLE of a 32-bit program");

}  // namespace host::win32
