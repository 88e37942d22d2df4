// The Windows steps of the last-chance report (host/last_chance.cpp has
// their order): whether a debugger is attached, the question to
// UnhandledExceptionFilter, the message box with the error's class, where it
// was raised and its message followed by the end with kExitCodeReported, and
// the error left to the system (host.h).
//
// UnhandledExceptionFilter does what Windows does for any exception that no
// handler took: it starts the just-in-time debugger that the machine names
// in HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug (and answers
// EXCEPTION_CONTINUE_SEARCH once it has attached), or has Windows Error
// Reporting record the error (and answers EXCEPTION_EXECUTE_HANDLER). The
// error mode is the default one; nothing here turns that handling off.
#include "host/win32/fatal_report.h"

#include <windows.h>

#include <cstdio>

#include "host/host.h"
#include "host/paths.h"
#include "host/win32/own_module.h"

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
  return paths::LastPart(std::string(path, length <= MAX_PATH ? length : 0));
}

std::uint32_t OffsetInOwnModule(const void* address) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address) -
                                    reinterpret_cast<std::uintptr_t>(OwnModule()));
}

}  // namespace host::win32

namespace host {

bool DebuggerAttached() { return IsDebuggerPresent() != FALSE; }

UnhandledAnswer AskUnhandledExceptionFilter(const Exception& error) {
  // The error as the exception that nobody handled: raised where the error
  // was raised, with the state of the processor as it is here.
  EXCEPTION_RECORD record{};
  record.ExceptionCode = kUnhandledErrorCode;
  record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
  record.ExceptionAddress = const_cast<void*>(error.Address());
  CONTEXT context{};
  RtlCaptureContext(&context);
  EXCEPTION_POINTERS pointers{&record, &context};
  return UnhandledExceptionFilter(&pointers) == EXCEPTION_CONTINUE_SEARCH
             ? UnhandledAnswer::kContinueSearch
             : UnhandledAnswer::kExecuteHandler;
}

void LeaveToSystem(const Exception& /*error*/) {
  // No handler of ours is on the way: the system's own last handler ends the
  // process, after a debugger that is attached has seen the exception.
  RaiseException(kUnhandledErrorCode, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  // A non-continuable exception does not come back; should a handler try,
  // the process ends all the same, as the system would end it.
  TerminateProcess(GetCurrentProcess(), kUnhandledErrorCode);
  ExitProcess(kUnhandledErrorCode);
}

void ShowFatalReport(const Exception& error) {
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
