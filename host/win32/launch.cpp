// The launch through the shell, and the normal end of the process.
#include <windows.h>
#include <shellapi.h>

#include "host/host.h"

namespace host {

std::intptr_t Launch(const char* verb, const char* file, const char* parameters,
                     const char* directory, int show) {
  // No owner window; the shell starts the program and comes back at once.
  return reinterpret_cast<std::intptr_t>(
      ShellExecuteA(nullptr, verb, file, parameters, directory, show));
}

void EndProcess() { ExitProcess(0); }

}  // namespace host
