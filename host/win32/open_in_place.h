// Opening a file so that the handle is surely the file named, in the
// directory named: never through a link, and, in the held work directory,
// never by a path that someone could have bent meanwhile.
//
// Every plain file handle, file stream and read-only hold of host_win32 is
// opened here. The file is found relative to a handle of its directory
// (NtCreateFile with RootDirectory, looked up in ntdll at run time, which
// every process has loaded): the held work directory's own handle when the
// path lies directly in it (directory_hold.h), otherwise a handle of the
// directory opened by path for this one call. Then, on the file's handle:
//   - it is no directory and no reparse point (junction, symbolic link), and
//     has exactly one hard link;
//   - its final path (GetFinalPathNameByHandleW) is the directory handle's
//     final path, a backslash and the name, compared without regard to case.
//     This is what catches a link that the system follows without showing it
//     (under Wine a Unix symbolic link to a file looks like a plain file),
//     and the directory's final path also turns short 8.3 names into long.
// Anything else is closed again and counts as a file that cannot be opened.
#pragma once

#include <windows.h>

#include <string>

namespace host::win32 {

enum class FileUse {
  // Read and write access, no sharing, an existing file cut to nothing (what
  // CREATE_ALWAYS does) only once it has passed the checks. A new file is
  // made only where no name exists at all, so a dangling link is never
  // followed to make a file elsewhere.
  kCreate,
  // Read access, no sharing; the file must exist.
  kRead,
  // Read access, shared for reading only; the file must exist.
  kHold,
};

// The open handle, or INVALID_HANDLE_VALUE. Never raises. `in_use`, when
// given, tells whether the open failed only because another handle of the
// file does not share what was asked (a sharing violation).
HANDLE OpenInPlace(const std::string& path, FileUse use, bool* in_use = nullptr) noexcept;

// Deletes the file at `path`, found and checked as above: a link is left
// alone, and so is its target. The outcome is not told.
void DeleteInPlace(const std::string& path) noexcept;

// Whether `handle` shows a directory that is no reparse point.
bool IsPlainDirectory(HANDLE handle);

// Opens the directory `path` (a trailing backslash is dropped) with list,
// traverse and read-attribute access and the sharing given: found through a
// handle of the folder above it, without following a reparse point, and
// checked on its handle as a file is: a directory, no reparse point, and its
// final path that of the folder above, a backslash and its name (the folders
// above may be links; the last part of `path` must be its long name). A
// drive's root is opened by path. INVALID_HANDLE_VALUE when it is no such
// directory. Never raises.
HANDLE OpenDirectoryInPlace(const std::string& path, DWORD share) noexcept;

}  // namespace host::win32
