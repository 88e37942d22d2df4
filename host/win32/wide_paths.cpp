#include "host/win32/wide_paths.h"

#include <windows.h>

#include "host/paths.h"

namespace host::win32 {

std::optional<std::wstring> Widen(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int length =
      MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  if (MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                          length) != length) {
    return std::nullopt;
  }
  return wide;
}

bool SameNameNoCase(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool SamePathNoCase(const std::wstring& a, const std::wstring& b) {
  return SameNameNoCase(paths::ComparisonForm(a), paths::ComparisonForm(b));
}

}  // namespace host::win32
