// Paths taken apart and put together by one set of rules, for every host
// (host/win32's file layer and directory routine, the fake host of the
// tests) and for the launcher's own paths (launcher/app_paths.h). Plain text
// work: nothing here asks the system.
//
// The rules:
//   - A separator is '\' or '/': the Windows file functions take either.
//   - A path may begin with a root, above which no folder lies:
//       "C:\"                     a drive's root; "C:" alone is taken as that
//                                 root too (the file services open it so, not
//                                 as the drive's current directory)
//       "\"                       the root of the current drive
//       "\\server\share"          a network share ("\\server" alone as well)
//       "\\?\C:\"                 the same roots behind the prefix "\\?\",
//       "\\?\UNC\server\share"    with which the system takes a path as it
//                                 is ("\\?\Volume{...}\" is a drive's root)
//     A drive's root ends in its separator, a share's does not: to the
//     system "C:" and "\\?\C:" name something else than that directory. A
//     path without a root is relative; it lies in "." (the current
//     directory). "" and "." count as roots as well: nothing lies above them
//     to be checked against.
//   - Separators at the end of a path are not part of it, except a root's
//     own ("C:\", "\", "\\?\C:\").
//   - Two paths are the same when their comparison forms are (ComparisonForm),
//     without regard to case by the host's own rule (the Windows host: as
//     NTFS compares names, host/win32/wide_paths.h; the fake: ASCII).
//   - WithTrailingBackslash looks at the byte 0x5C alone, not at '/': it
//     composes the launcher's file paths, a directory and a bare name, and a
//     directory that ends in '/' gets a backslash behind it ("a/" gives
//     "a/\"), which the system reads as one separator with the '/'.
#pragma once

#include <string>

namespace host::paths {

// '\' or '/'.
bool IsSeparator(char c);
bool IsSeparator(wchar_t c);

// The path without separators at its end, but a root keeps its own.
// "C:\Temp\" gives "C:\Temp", "C:\\" gives "C:\", "" stays "".
std::string WithoutTrailingSeparators(const std::string& path);

// Whether `directory` is a root, "" or "." (see above), separators at its
// end not looked at.
bool IsRoot(const std::string& directory);

// The directory as the system opens it: no separators at its end, and a
// drive's root given without its separator ("C:", "\\?\C:") gets it.
std::string AsDirectory(const std::string& directory);

// A path as the directory it lies in and its last part. The directory has
// no separator at its end unless it is a root; a relative path without any
// separator lies in "."; a path that is a root, or that ends in a
// separator, has an empty name. "C:\Temp\x" gives "C:\Temp" and "x",
// "C:\x" gives "C:\" and "x", "\\server\share\x" gives "\\server\share"
// and "x".
struct SplitPath {
  std::string directory;
  std::string name;
};
SplitPath Split(const std::string& path);

// The last part of a path (the file name of a module, say).
std::string LastPart(const std::string& path);

// A name that a relative open takes as one entry of its directory and
// nothing else: not empty, no separator, no ':' (which would name an
// alternate data stream, or a drive), and neither "." nor "..".
bool IsBareName(const std::string& name);
bool IsBareName(const std::wstring& name);

// The form in which two paths are compared: every '/' as '\', and the
// directory as AsDirectory gives it. Letter case is left as it is.
std::string ComparisonForm(const std::string& path);
std::wstring ComparisonForm(const std::wstring& path);

// "" stays "", a path whose last byte is a backslash (0x5C) comes back as it
// is, any other path gets one backslash appended.
std::string WithTrailingBackslash(const std::string& path);
std::wstring WithTrailingBackslash(const std::wstring& path);

}  // namespace host::paths
