// The directories that a host::DirectoryHold keeps open, for open_in_place:
// a file directly in one of them is opened relative to the held handle.
#pragma once

#include <windows.h>

#include <string>

namespace host::win32 {

// The held handle of `directory` (a path without a trailing backslash,
// compared as Windows compares paths: ASCII letters without case, '/' as
// '\\'), or nullptr when it is not held.
HANDLE HeldDirectory(const std::string& directory);

}  // namespace host::win32
