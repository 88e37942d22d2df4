// The files that FileCreate made in this process, by path, with the identity
// (volume and file index) of each, so that a later hold can tell whether the
// file at a path is still the one that was written.
#pragma once

#include <windows.h>

#include <string>

namespace host::win32 {

// Remembers `file` (an open handle) as the file made at `path`.
void RememberCreated(const std::string& path, HANDLE file);
// Forgets the file made at `path` (it was deleted).
void ForgetCreated(const std::string& path);
// Whether a file was made at `path` and not forgotten since.
bool WasCreated(const std::string& path);
// Whether `file` (an open handle) is the file that was made at `path`.
bool IsCreatedFile(const std::string& path, HANDLE file);

}  // namespace host::win32
