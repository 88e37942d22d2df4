// The last-chance report of an error that escaped the bootstrap: a message
// box with the error's class, where it was raised and its message, then the
// end of the process with kExitCodeReported (host.h).
//
// The box is shown directly. Asking UnhandledExceptionFilter first would, on
// Wine, start the debugger and answer EXCEPTION_CONTINUE_SEARCH, so the user
// would never see what went wrong.
#include "host/win32/fatal_report.h"

#include <windows.h>

#include <cstdio>

#include "host/host.h"
#include "host/win32/own_module.h"
#include "host/win32/paths.h"

namespace {

constexpr char kReportTitle[] = "Anwendungsfehler";

}  // namespace

namespace host::win32 {

std::string FatalReportText(const std::string& class_name, const std::string& module_name,
                            std::uint32_t offset, const std::string& message) {
  char offset_text[9];
  std::snprintf(offset_text, sizeof offset_text, "%08X", static_cast<unsigned>(offset));
  std::string text = "Exception " + class_name + " in Modul " + module_name + " bei " +
                     offset_text + ".\n" + message;
  if (!message.empty() && message.back() != '.') text += '.';
  return text;
}

std::string OwnExecutableName() {
  char path[MAX_PATH + 1] = {};
  const DWORD length = GetModuleFileNameA(OwnModule(), path, MAX_PATH);
  return LastPart(std::string(path, length <= MAX_PATH ? length : 0));
}

std::uint32_t OffsetInOwnModule(const void* address) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address) -
                                    reinterpret_cast<std::uintptr_t>(OwnModule()));
}

}  // namespace host::win32

namespace host {

void ReportFatal(const Exception& error) {
  std::string text;
  try {
    text = win32::FatalReportText(error.ClassName(), win32::OwnExecutableName(),
                                  win32::OffsetInOwnModule(error.Address()), error.Message());
  } catch (...) {
    // No memory left to compose the text: the class name alone still says
    // what happened.
    MessageBoxA(nullptr, error.ClassName(), kReportTitle, MB_OK | MB_ICONERROR | MB_TASKMODAL);
    ExitProcess(kExitCodeReported);
  }
  MessageBoxA(nullptr, text.c_str(), kReportTitle, MB_OK | MB_ICONERROR | MB_TASKMODAL);
  ExitProcess(kExitCodeReported);
}

}  // namespace host
