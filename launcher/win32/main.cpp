// The entry point of the launcher executable.
//
// Everything the launcher does happens in RunLauncher, which ends the
// process itself, through the last-chance report (exit code 1) when an error
// escapes the bootstrap. What is left for here: the loader hardening before
// anything else, and a report for anything thrown that is no error class of
// ours nor of the standard library, so that no C++ exception ever leaves
// this function.
#include <windows.h>

#include "host/host.h"
#include "launcher/run_launcher.h"
#include "launcher/win32/dll_search.h"

int WINAPI WinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, LPSTR /*command_line*/,
                   int /*show*/) {
  // Before anything else can make the loader look for a DLL.
  RestrictDllSearchToSystem();
  try {
    RunLauncher();
  } catch (...) {
    host::ReportFatal(Exception(""));
  }
}
