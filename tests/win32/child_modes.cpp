#include "tests/win32/child_modes.h"

#include <windows.h>

#include <cstring>

#include "host/host.h"
#include "launcher/win32/dll_search.h"

namespace win32_test {
namespace {

int Hold(const char* path, const char* ready_name, const char* release_name) {
  // Share mode 0 keeps others out; OPEN_ALWAYS leaves an existing file's contents as they are.
  const HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 2;
  const HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, ready_name);
  const HANDLE release = OpenEventA(SYNCHRONIZE, FALSE, release_name);
  if (ready == nullptr || release == nullptr) return 3;
  // Signalled only once the file is open, as the parent may try it at once.
  SetEvent(ready);
  // Waits a minute at most, so a parent that has died leaves no child hanging.
  WaitForSingleObject(release, 60000);
  CloseHandle(file);
  return 0;
}

// The name under which the test build puts the planted DLL beside us.
constexpr char kPlantedDll[] = "tarnwick_planted.dll";

int LoadPlanted(bool hardened) {
  if (hardened) RestrictDllSearchToSystem();
  return LoadLibraryA(kPlantedDll) != nullptr ? 1 : 0;
}

}  // namespace

int RunChildMode(int argc, char** argv) {
  if (argc < 2) return -1;
  const char* mode = argv[1];
  if (std::strcmp(mode, "--hold") == 0 && argc == 5) return Hold(argv[2], argv[3], argv[4]);
  if (std::strcmp(mode, "--load-planted") == 0) {
    return LoadPlanted(argc > 2 && std::strcmp(argv[2], "--hardened") == 0);
  }
  if (std::strcmp(mode, "--end") == 0) {
    host::EndProcess();
  }
  if (std::strcmp(mode, "--report") == 0) {
    host::ReportFatal(EResNotFound("Ressource Test7 nicht gefunden"));
  }
  if (std::strcmp(mode, "--leave") == 0) {
    host::LeaveToSystem(EResNotFound("Ressource Test7 nicht gefunden"));
  }
  return -1;
}

}  // namespace win32_test
