// Memory and the temporary directory against the real API.
#include <windows.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "host/host.h"
#include "launcher/app_paths.h"
#include "tests/support/memory_cases.h"
#include "tests/support/no_temp_directory.h"
#include "tests/support/temp_path_cases.h"
#include "tests/win32/test_support.h"

namespace {

TEST(GetMemTest, GivesUsableBlocksAndRaisesWhenMemoryRunsOut) {
  test_support::ExpectGetMemGivesBlocksOrRaises();
}

// TMP, which GetTempPath reads at every call, set to a directory of the
// test's own choosing (and put back afterwards).
class TempVariable {
 public:
  TempVariable() {
    const DWORD length = GetEnvironmentVariableW(L"TMP", saved_, MAX_PATH);
    had_ = length > 0 && length < MAX_PATH;
  }
  ~TempVariable() { SetEnvironmentVariableW(L"TMP", had_ ? saved_ : nullptr); }
  TempVariable(const TempVariable&) = delete;
  TempVariable& operator=(const TempVariable&) = delete;
  void Set(const std::wstring& value) {
    ASSERT_TRUE(SetEnvironmentVariableW(L"TMP", value.c_str()));
  }

 private:
  wchar_t saved_[MAX_PATH] = {};
  bool had_ = false;
};

// The answer is the directory set, as the ANSI code page writes it, or a
// failure when GetTempPathA could only answer a look-alike of it.
TEST(TempPathTest, AnswersTheRealDirectoryOrNothing) {
  ASSERT_EQ(GetACP(), 1252u) << "the cases are written for Windows-1252";
  const struct {
    const char* what;
    std::wstring tmp;
    const char* answer;  // nullptr: TempPath answers 0
  } cases[] = {
      {"plain ASCII", L"C:\\Temp\\Plain", "C:\\Temp\\Plain\\"},
      {"Windows-1252 letters", L"C:\\Temp\\M\u00fcller \u00c4\u00e9",
       "C:\\Temp\\M\xFCller \xC4\xE9\\"},
      {"a trailing backslash already", L"C:\\Temp\\Dir\\", "C:\\Temp\\Dir\\"},
      {"L with stroke, best-fit to L", L"C:\\Temp\\\u0141ukasz", nullptr},
      {"z with dot above, best-fit to z", L"C:\\Temp\\\u017caneta", nullptr},
      {"full-width backslashes, best-fit to backslashes",
       L"C:\\Temp\\ab\uff3c..\uff3c..\uff3cwindows", nullptr},
      {"Cyrillic, no look-alike", L"C:\\Temp\\\u042e\u043b\u044f", nullptr},
  };
  TempVariable tmp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tmp.Set(c.tmp);
    char buffer[256];
    std::memset(buffer, '#', sizeof buffer);
    const std::uint32_t answer = host::TempPath(255, buffer);
    if (c.answer != nullptr) {
      EXPECT_EQ(answer, std::strlen(c.answer));
      EXPECT_STREQ(buffer, c.answer);
      EXPECT_EQ(GetTempDirectory(), std::string(c.answer));
      test_support::ExpectTempPathAnswersAsGetTempPathA(c.answer);
    } else {
      EXPECT_EQ(answer, 0u) << "answered " << buffer;
      test_support::ExpectNoTempDirectory();
    }
  }
}

}  // namespace
