// The one owner of a Windows handle in host_win32, the view of one that
// someone else owns, and the one place where a handle becomes the integer
// that host/host.h hands out and back.
//
// INVALID_HANDLE_VALUE is the only empty value: no file or directory handle
// is ever that value, while 0 can be one on some systems, and the host's
// integer handles use -1 for "none", which is INVALID_HANDLE_VALUE's bits.
#pragma once

#include <windows.h>

#include <cstdint>
#include <utility>

namespace host::win32 {

// Owns a handle and closes it when it goes.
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

// A handle that someone else owns (a Handle, the host's caller), seen for
// the length of a call and never closed through here.
class HandleView {
 public:
  explicit HandleView(HANDLE handle) : handle_(handle) {}
  // Not explicit: an owner can be passed wherever a view is asked for.
  HandleView(const Handle& owner) : handle_(owner.Get()) {}  // NOLINT(google-explicit-constructor)

  bool Empty() const { return handle_ == INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return handle_; }

 private:
  HANDLE handle_;
};

// ---- The host's integer handles ---------------------------------------------
// A HANDLE of this 32-bit program fits both the std::int32_t of the plain
// file handles and the std::intptr_t that the host's classes keep, and an
// empty Handle gives -1 either way. The integer owns what it stands for:
// whoever keeps it closes it, through AdoptFromHost. The casts back to a
// HANDLE below are the one way from the integer to what it stands for.

// Gives up ownership to the integer: the host's caller closes it (FileClose,
// a destructor).
inline std::intptr_t ToHost(Handle handle) {
  return reinterpret_cast<std::intptr_t>(handle.Release());
}
// Sees the handle that the integer stands for, which stays the integer's.
inline HandleView FromHost(std::intptr_t handle) {
  return HandleView(reinterpret_cast<HANDLE>(handle));  // NOLINT(performance-no-int-to-ptr)
}
// Takes ownership back from the integer, to close it.
inline Handle AdoptFromHost(std::intptr_t handle) {
  return Handle(reinterpret_cast<HANDLE>(handle));  // NOLINT(performance-no-int-to-ptr)
}

static_assert(sizeof(HANDLE) == sizeof(std::int32_t),
              "a host file handle is a HANDLE of a 32-bit program");

}  // namespace host::win32
