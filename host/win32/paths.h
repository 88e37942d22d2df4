// Paths as host_win32 takes them apart and compares them, once for every
// service: the separators, a path's directory and bare name, the roots, and
// whether two paths are the same without regard to case.
//
// Paths come in as ANSI texts (the launcher's own strings) and are compared
// as UTF-16 (what the system answers): the same rule everywhere, ordinal
// and without regard to case, as NTFS compares names
// (CompareStringOrdinal with bIgnoreCase), so that the held work directory
// is found by exactly the comparison that checks a file's final path.
#pragma once

#include <optional>
#include <string>

namespace host::win32 {

// '\\' or '/'.
bool IsSeparator(char c);

// The path without separators at its end, but a root keeps its own ("C:\",
// "\"). "" stays "".
std::string WithoutTrailingSeparators(std::string path);

// A path as the directory it lies in and its last part. The directory has
// no separator at its end unless it is a root ("C:\", "\"); a path without
// any separator lies in "." (the current directory). "C:\Temp\x" gives
// "C:\Temp" and "x"; "C:\x" gives "C:\" and "x"; a path that ends in a
// separator gives an empty name.
struct SplitPath {
  std::string directory;
  std::string name;
};
SplitPath Split(const std::string& path);

// The last part of a path (the file name of a module, say).
std::string LastPart(const std::string& path);

// A directory that has no folder above it to be checked against: a drive's
// root ("C:\", "C:"), the root of the current drive ("\"), the current
// directory ("."), a network share ("\\server\share") or nothing ("").
bool IsRoot(const std::string& directory);

// The text converted from the ANSI code page, as the ANSI file functions
// convert it; nothing when it does not convert.
std::optional<std::wstring> Widen(const std::string& text);

// A name that a relative open takes as one entry of its directory and
// nothing else: not empty, no separator, no ':' (which would name an
// alternate data stream, or a drive), and neither "." nor "..".
bool IsBareName(const std::wstring& name);

// Whether two names are the same, ordinally and without regard to case.
bool SameNameNoCase(const std::wstring& a, const std::wstring& b);
// Whether two paths are the same by that rule, a '/' counted as '\\' and
// separators at the end not looked at.
bool SamePathNoCase(const std::wstring& a, const std::wstring& b);

}  // namespace host::win32
