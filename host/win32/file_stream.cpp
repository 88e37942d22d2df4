// A file created for one write: read and write access, no sharing while it
// is open, replacing an existing file of that name; found and checked by the
// file layer (file_layer.h), and checked once more when it is written.
#include <windows.h>

#include <utility>

#include "host/host.h"
#include "host/win32/file_layer.h"
#include "host/win32/handle.h"

namespace host {

FileStream::FileStream(const std::string& path) : path_(path) {
  win32::OpenedFile file = win32::OpenFile(path, win32::FileUse::kCreate);
  if (file.handle.Empty()) throw EFCreateError(FormatMessage1(host_messages::kFCreateError, path));
  made_ = file.made;
  handle_ = win32::ToHost(std::move(file.handle));
}

FileStream::~FileStream() { win32::AdoptFromHost(handle_).Reset(); }

void FileStream::WriteAll(const void* data, std::uint32_t size) {
  // One system write for the whole block. On a full disk a write that only
  // partly fits still answers TRUE, with a short count, so the count is what
  // decides. A resource is written from the mapped image as it lies (why
  // nothing makes its pages present first: bench/README.md). An empty
  // resource may come without an address; give the system one.
  static const char kNothing = 0;
  if (data == nullptr) data = &kNothing;
  DWORD written = 0;
  const BOOL ok = WriteFile(win32::FromHost(handle_).Get(), data, size, &written, nullptr);
  if (!ok || written != size) throw EWriteError(host_messages::kWriteError);
  // One name one file, again now that it is written: a second entry of its
  // name may have come while it was (file_layer.h). A file made here goes
  // again; one that was there before keeps what it was given.
  if (!IsOnlyEntryOfItsName(path_)) {
    if (made_) {
      win32::RemoveMadeFile(win32::AdoptFromHost(std::exchange(handle_, -1)));
    }
    throw EFCreateError(FormatMessage1(host_messages::kFCreateError, path_));
  }
}

}  // namespace host
