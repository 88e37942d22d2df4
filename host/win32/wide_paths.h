// Paths as the system compares them: converted from the ANSI code page, as
// the ANSI file functions convert them, and compared as UTF-16 (what the
// system answers), ordinally and without regard to case, as NTFS compares
// names (CompareStringOrdinal with bIgnoreCase). The same rule everywhere,
// so that the held work directory is found by exactly the comparison that
// checks a file's final path. How paths are taken apart: host/paths.h.
#pragma once

#include <optional>
#include <string>

namespace host::win32 {

// The text converted from the ANSI code page, as the ANSI file functions
// convert it; nothing when it does not convert.
std::optional<std::wstring> Widen(const std::string& text);

// Whether two names are the same, ordinally and without regard to case.
bool SameNameNoCase(const std::wstring& a, const std::wstring& b);
// Whether two paths are the same by that rule, compared in their comparison
// forms (host/paths.h ComparisonForm: '/' as '\', separators at the end not
// looked at).
bool SamePathNoCase(const std::wstring& a, const std::wstring& b);

}  // namespace host::win32
