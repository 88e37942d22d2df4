// Creation of a file for writing that never writes through a link the
// launcher did not make.
#pragma once

#include <windows.h>

#include <string>

namespace host::win32 {

// Like CreateFileA(path, GENERIC_READ | GENERIC_WRITE, no sharing,
// CREATE_ALWAYS): a new file, or an existing one cut to nothing. It refuses
// (INVALID_HANDLE_VALUE) when the file's directory is a junction or symbolic
// link, or when the file itself is a reparse point or has more than one hard
// link: writing there would change a file elsewhere, one that whoever placed
// the link chose, and the launcher runs with administrator rights.
HANDLE CreateForWritingWithoutLinks(const std::string& path);

}  // namespace host::win32
