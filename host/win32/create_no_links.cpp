// The checks are made on the handle that is then written through, so the
// file cannot be swapped for a link between the check and the write: it is
// opened (or made) without following a reparse point, without sharing, and
// only cut to nothing once it has passed.
#include "host/win32/create_no_links.h"

namespace {

bool IsReparsePoint(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// The directory part of `path`, or "" when it has none.
std::string DirectoryOf(const std::string& path) {
  const std::string::size_type cut = path.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

HANDLE Refuse(HANDLE opened) {
  if (opened != INVALID_HANDLE_VALUE) CloseHandle(opened);
  SetLastError(ERROR_ACCESS_DENIED);
  return INVALID_HANDLE_VALUE;
}

}  // namespace

namespace host::win32 {

HANDLE CreateForWritingWithoutLinks(const std::string& path) {
  const std::string directory = DirectoryOf(path);
  if (!directory.empty() && IsReparsePoint(GetFileAttributesA(directory.c_str()))) {
    return Refuse(INVALID_HANDLE_VALUE);
  }
  if (IsReparsePoint(GetFileAttributesA(path.c_str()))) return Refuse(INVALID_HANDLE_VALUE);

  const HANDLE file =
      CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return file;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info) || IsReparsePoint(info.dwFileAttributes) ||
      info.nNumberOfLinks > 1) {
    return Refuse(file);
  }
  // What CREATE_ALWAYS would have done to an existing file. An empty one is
  // left alone: on a full disk Wine refuses even to cut an empty file to
  // nothing, and the write that follows is what must report the full disk.
  if (info.nFileSizeHigh == 0 && info.nFileSizeLow == 0) return file;
  if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
      !SetEndOfFile(file)) {
    return Refuse(file);
  }
  return file;
}

}  // namespace host::win32
