// The launcher runs elevated from wherever it was saved, often a downloads
// folder full of other files. Without this, a DLL placed beside it or in the
// current directory under a system DLL's name would be loaded in place of the
// real one (DLL planting) and run with administrator rights. From here on the
// loader searches only the system directory, and the current directory is
// dropped from the search. SetDefaultDllDirectories is looked up at run time,
// as older systems lack it; SetDllDirectoryA("") still removes the current
// directory there.
#include "launcher/win32/dll_search.h"

#include <windows.h>

void RestrictDllSearchToSystem() {
  using SetDefaultDllDirectoriesProc = BOOL(WINAPI*)(DWORD);
  const HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
  const FARPROC found =
      kernel32 != nullptr ? GetProcAddress(kernel32, "SetDefaultDllDirectories") : nullptr;
  if (found != nullptr) {
    reinterpret_cast<SetDefaultDllDirectoriesProc>(reinterpret_cast<void (*)()>(found))(
        LOAD_LIBRARY_SEARCH_SYSTEM32);
  }
  SetDllDirectoryA("");
}
