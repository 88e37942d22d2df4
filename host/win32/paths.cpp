#include "host/win32/paths.h"

#include <windows.h>

namespace host::win32 {
namespace {

bool IsDrive(const std::string& path) { return path.size() == 2 && path[1] == ':'; }

// '/' as '\\', and no separator at the end unless the whole is one.
std::wstring ForComparison(std::wstring path) {
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  while (path.size() > 1 && path.back() == L'\\') path.pop_back();
  return path;
}

}  // namespace

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

std::string WithoutTrailingSeparators(std::string path) {
  while (path.size() > 1 && IsSeparator(path.back())) {
    if (path.size() == 3 && IsDrive(path.substr(0, 2))) break;  // "C:\"
    path.pop_back();
  }
  return path;
}

SplitPath Split(const std::string& path) {
  const std::string::size_type cut = path.find_last_of("\\/");
  if (cut == std::string::npos) return {".", path};
  std::string directory = WithoutTrailingSeparators(path.substr(0, cut + 1));
  if (IsDrive(directory)) directory += '\\';
  return {directory, path.substr(cut + 1)};
}

std::string LastPart(const std::string& path) { return Split(path).name; }

bool IsRoot(const std::string& directory) {
  const std::string d = WithoutTrailingSeparators(directory);
  if (d.empty() || d == "." || IsDrive(d) || (d.size() == 3 && IsDrive(d.substr(0, 2))))
    return true;
  if (d.size() == 1 && IsSeparator(d[0])) return true;
  // "\\server\share": two parts after the leading separators, no more.
  if (d.size() < 3 || !IsSeparator(d[0]) || !IsSeparator(d[1])) return false;
  const std::string::size_type server_end = d.find_first_of("\\/", 2);
  return server_end == std::string::npos ||
         d.find_first_of("\\/", server_end + 1) == std::string::npos;
}

std::optional<std::wstring> Widen(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int length =
      MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  if (MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0],
                          length) != length) {
    return std::nullopt;
  }
  return wide;
}

bool IsBareName(const std::wstring& name) {
  return !name.empty() && name != L"." && name != L".." &&
         name.find_first_of(L"\\/:") == std::wstring::npos;
}

bool SameNameNoCase(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool SamePathNoCase(const std::wstring& a, const std::wstring& b) {
  return SameNameNoCase(ForComparison(a), ForComparison(b));
}

}  // namespace host::win32
