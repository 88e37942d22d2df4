// The last-chance report: its text, the end of the process with exit code 1,
// and the error left to the system, also under a debugger. (The box on a
// screen is the end-to-end tests' business; without a display MessageBoxA
// comes back at once.)
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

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
  EXPECT_EQ(win32_test::RunSelf("--end"), 0);  // the normal end
  // After the last-chance report: the system, with no just-in-time debugger
  // named, hands the error back, and the box is shown.
  EXPECT_EQ(win32_test::RunSelf("--report"), 1);
  // Left to the system, which ends the process with the exception code.
  EXPECT_EQ(static_cast<DWORD>(win32_test::RunSelf("--leave")), host::kUnhandledErrorCode);
}

// What a debugger sees of a child's end: the exceptions of the report's code,
// as first and as last chance, and the exit code.
struct Debugged {
  int first_chance = 0;
  int last_chance = 0;
  DWORD exit_code = 0xFFFFFFFF;
};

Debugged RunSelfUnderDebugger(const std::string& arguments) {
  Debugged seen;
  std::string command = "\"" + win32_test::SelfPath() + "\" " + arguments;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS,
                      nullptr, nullptr, &startup, &process)) {
    ADD_FAILURE() << "CreateProcessA: " << GetLastError();
    return seen;
  }
  for (bool ended = false; !ended;) {
    DEBUG_EVENT event{};
    if (!WaitForDebugEvent(&event, 60000)) {
      ADD_FAILURE() << "no end of " << arguments;
      TerminateProcess(process.hProcess, 99);
      break;
    }
    DWORD status = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
      case EXCEPTION_DEBUG_EVENT: {
        const EXCEPTION_DEBUG_INFO& exception = event.u.Exception;
        if (exception.ExceptionRecord.ExceptionCode == host::kUnhandledErrorCode) {
          ++(exception.dwFirstChance ? seen.first_chance : seen.last_chance);
        }
        // Only the loader's breakpoint is ours to pass over.
        if (exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT) {
          status = DBG_EXCEPTION_NOT_HANDLED;
        }
        break;
      }
      case CREATE_PROCESS_DEBUG_EVENT:
        if (event.u.CreateProcessInfo.hFile != nullptr)
          CloseHandle(event.u.CreateProcessInfo.hFile);
        break;
      case LOAD_DLL_DEBUG_EVENT:
        if (event.u.LoadDll.hFile != nullptr) CloseHandle(event.u.LoadDll.hFile);
        break;
      case EXIT_PROCESS_DEBUG_EVENT:
        seen.exit_code = event.u.ExitProcess.dwExitCode;
        ended = true;
        break;
      default:
        break;
    }
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return seen;
}

// With a debugger attached the report hands the system nothing and shows the
// box at once (the system would only give the error back to that debugger);
// an error left to the system reaches the debugger as unhandled.
TEST(ProcessEndTest, UnderADebugger) {
  const Debugged report = RunSelfUnderDebugger("--report");
  EXPECT_EQ(report.first_chance, 0);
  EXPECT_EQ(report.last_chance, 0);
  EXPECT_EQ(report.exit_code, 1u);
  const Debugged left = RunSelfUnderDebugger("--leave");
  EXPECT_EQ(left.first_chance, 1);
  EXPECT_EQ(left.last_chance, 1);
  EXPECT_EQ(left.exit_code, host::kUnhandledErrorCode);
}

}  // namespace
