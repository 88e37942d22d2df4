// The last-chance report: its text, and the end of the process with exit
// code 1. (The box on a screen is the end-to-end tests' business; without a
// display MessageBoxA comes back at once.)
#include <windows.h>

#include <gtest/gtest.h>

#include "host/host.h"
#include "host/win32/fatal_report.h"
#include "tests/win32/test_support.h"

namespace {

TEST(FatalReportTextTest, ComposesClassModuleOffsetAndMessage) {
  const struct {
    const char* class_name;
    std::uint32_t offset;
    const char* message;
    const char* expected;
  } cases[] = {
      {"EResNotFound", 0x1A2B, "Ressource Test7 nicht gefunden",
       "Exception EResNotFound in Modul launcher.exe bei 00001A2B.\n"
       "Ressource Test7 nicht gefunden."},
      // A message that ends in a full stop gets no second one.
      {"EFCreateError", 0xDEADBEEF, "Datei C:\\x. kann.",
       "Exception EFCreateError in Modul launcher.exe bei DEADBEEF.\nDatei C:\\x. kann."},
      // An empty message gets none at all.
      {"Exception", 0, "", "Exception Exception in Modul launcher.exe bei 00000000.\n"},
      {"EWriteError", 0x10, "Stream-Write-Fehler",
       "Exception EWriteError in Modul launcher.exe bei 00000010.\nStream-Write-Fehler."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(host::win32::FatalReportText(c.class_name, "launcher.exe", c.offset, c.message),
              c.expected);
  }
}

TEST(FatalReportTextTest, NamesTheOwnExecutableAndOffsetsInIt) {
  EXPECT_EQ(host::win32::OwnExecutableName(), "host_win32_test.exe");
  const auto* base = reinterpret_cast<const char*>(GetModuleHandleA(nullptr));
  EXPECT_EQ(host::win32::OffsetInOwnModule(base + 0x1234), 0x1234u);

  // An error records a code address of the own module where it was raised.
  const EWriteError error("Stream-Write-Fehler");
  const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(
      base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
  EXPECT_GT(host::win32::OffsetInOwnModule(error.Address()), 0u);
  EXPECT_LT(host::win32::OffsetInOwnModule(error.Address()), headers->OptionalHeader.SizeOfImage);
}

TEST(ProcessEndTest, ExitCodes) {
  EXPECT_EQ(win32_test::RunSelf("--end"), 0);     // the normal end
  EXPECT_EQ(win32_test::RunSelf("--report"), 1);  // after the last-chance report
}

}  // namespace
