// A file created for one write: read and write access, no sharing while it
// is open, replacing an existing file of that name, never through a link,
// and in the held work directory relative to its handle (open_in_place.h).
#include <windows.h>

#include "host/host.h"
#include "host/win32/open_in_place.h"

namespace {

HANDLE AsHandle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

}  // namespace

namespace host {

FileStream::FileStream(const std::string& path) {
  const HANDLE file = win32::OpenInPlace(path, win32::FileUse::kCreate);
  if (file == INVALID_HANDLE_VALUE) {
    throw EFCreateError(FormatMessage1(host_messages::kFCreateError, path));
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
}

FileStream::~FileStream() {
  if (AsHandle(handle_) != INVALID_HANDLE_VALUE) CloseHandle(AsHandle(handle_));
}

void FileStream::WriteAll(const void* data, std::uint32_t size) {
  // One system write for the whole block. On a full disk a write that only
  // partly fits still answers TRUE, with a short count, so the count is what
  // decides.
  // A resource is written from the mapped image as it lies (why nothing
  // makes its pages present first: bench/README.md).
  // An empty resource may come without an address; give the system one.
  static const char kNothing = 0;
  if (data == nullptr) data = &kNothing;
  DWORD written = 0;
  const BOOL ok = WriteFile(AsHandle(handle_), data, size, &written, nullptr);
  if (!ok || written != size) throw EWriteError(host_messages::kWriteError);
}

}  // namespace host
