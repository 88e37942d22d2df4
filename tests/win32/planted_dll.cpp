// A DLL that stands for one planted beside the launcher: it does nothing
// but exist, so the test can see whether the loader would take it.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD /*reason*/, LPVOID /*reserved*/) {
  return TRUE;
}
