// The launch through the shell, and the normal end of the process.
//
// The shell finds how to start a program through its class, "exefile". An
// elevated process's merged view of the classes (HKEY_CLASSES_ROOT) still
// takes in the user's own HKEY_CURRENT_USER\Software\Classes, which every
// unelevated process of that user can write: a command registered there
// for "exefile" would run, elevated, in place of the program. So the launch
// names the class key itself, the machine's own one, opened for reading
// (SEE_MASK_CLASSKEY); the user's registrations are not consulted. Without
// that key there is no launch.
//
// Otherwise it is the launch of ShellExecuteA: no owner window, the verb,
// the file, the parameters, the directory and the show command as given,
// no error box of the shell's own (SEE_MASK_FLAG_NO_UI, as ShellExecuteA
// asks too), and the answer ShellExecuteA would give (hInstApp). The launcher
// ends at once afterwards, so the shell finishes starting the program before
// it comes back (SEE_MASK_NOASYNC).
#include <windows.h>
#include <shellapi.h>

#include "host/host.h"
#include "host/win32/registry_key.h"

namespace {

constexpr char kProgramClassKey[] = "Software\\Classes\\exefile";

}  // namespace

namespace host {

std::intptr_t Launch(const char* verb, const char* file, const char* parameters,
                     const char* directory, int show) {
  const win32::RegistryKey program_class(HKEY_LOCAL_MACHINE, kProgramClassKey, KEY_READ);
  if (program_class.Empty()) return SE_ERR_NOASSOC;
  SHELLEXECUTEINFOA launch{};
  launch.cbSize = sizeof launch;
  launch.fMask = SEE_MASK_CLASSKEY | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  launch.hwnd = nullptr;
  launch.lpVerb = verb;
  launch.lpFile = file;
  launch.lpParameters = parameters;
  launch.lpDirectory = directory;
  launch.nShow = show;
  launch.hkeyClass = program_class.Get();
  ShellExecuteExA(&launch);
  return reinterpret_cast<std::intptr_t>(launch.hInstApp);
}

void EndProcess() { ExitProcess(kExitCodeNormal); }

}  // namespace host
