// The entry point of the launcher executable.
//
// Everything the launcher does happens in RunBootstrap, which ends the
// process itself. An error that escapes it reaches the last-chance report
// here, which ends the process with exit code 1; no C++ exception ever
// leaves this function.
#include <windows.h>

#include <exception>
#include <new>

#include "host/host.h"
#include "launcher/bootstrap.h"
#include "launcher/dll_search.h"

int WINAPI WinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, LPSTR /*command_line*/,
                   int /*show*/) {
  // Before anything else can make the loader look for a DLL.
  RestrictDllSearchToSystem();
  try {
    RunBootstrap();
  } catch (const Exception& error) {
    host::ReportFatal(error);
  } catch (const std::bad_alloc&) {
    host::ReportFatal(EOutOfMemory(host_messages::kOutOfMemory));
  } catch (const std::exception& error) {
    host::ReportFatal(Exception(error.what()));
  } catch (...) {
    host::ReportFatal(Exception(""));
  }
}
