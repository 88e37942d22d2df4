// The user's temporary-files directory, from GetTempPathA, taken only when it
// is exactly the real directory.
//
// GetTempPathA converts the real (wide) path to the ANSI code page with
// best-fit mapping: a character outside the code page that has a look-alike
// becomes it. C:\Temp\<L with stroke>ukasz comes back as C:\Temp\Lukasz\, a
// folder someone else may own, and full-width backslashes (U+FF3C) come back
// as backslashes, so "ab<FF3C>..<FF3C>..<FF3C>windows" climbs out of the
// temporary folder into C:\windows. The launcher would write its payload
// there and start its inner setup from there, elevated. So the answer is
// compared with the wide path converted without best fit and without a
// default character; any difference counts as a failure.
#include <windows.h>

#include <cstring>
#include <vector>

#include "host/host.h"

namespace {

// Whether the `length` characters at `answer` are GetTempPathW's path
// converted to the ANSI code page strictly, character for character.
bool IsTheRealPath(const char* answer, DWORD length) {
  std::vector<wchar_t> wide(MAX_PATH + 2);
  DWORD wide_length = GetTempPathW(static_cast<DWORD>(wide.size()), wide.data());
  if (wide_length >= wide.size()) {
    wide.resize(wide_length + 1);
    wide_length = GetTempPathW(static_cast<DWORD>(wide.size()), wide.data());
  }
  if (wide_length == 0 || wide_length >= wide.size()) return false;

  // With UTF-8 as the ANSI code page every character converts exactly, and
  // the no-best-fit flag and the default-character check are not allowed.
  const UINT code_page = GetACP();
  const bool utf8 = code_page == CP_UTF8;
  BOOL used_default = FALSE;
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL* const used_default_out = utf8 ? nullptr : &used_default;
  const int needed =
      WideCharToMultiByte(code_page, flags, wide.data(), static_cast<int>(wide_length), nullptr, 0,
                          nullptr, used_default_out);
  if (needed <= 0 || used_default) return false;
  std::vector<char> strict(static_cast<std::size_t>(needed));
  if (WideCharToMultiByte(code_page, flags, wide.data(), static_cast<int>(wide_length),
                          strict.data(), needed, nullptr, used_default_out) != needed ||
      used_default) {
    return false;
  }
  return static_cast<DWORD>(needed) == length && std::memcmp(strict.data(), answer, length) == 0;
}

}  // namespace

namespace host {

std::uint32_t TempPath(std::uint32_t length, char* buffer) {
  const DWORD answer = GetTempPathA(length, buffer);
  // A failure, or the length needed: nothing to compare yet.
  if (answer == 0 || answer >= length) return answer;
  try {
    if (IsTheRealPath(buffer, answer)) return answer;
  } catch (...) {
    // No memory for the comparison: the path is not taken unchecked.
  }
  buffer[0] = '\0';
  return 0;
}

}  // namespace host
