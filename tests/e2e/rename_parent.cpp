// The attack on a launch by path, as another Windows program of the user's
// could make it:
//   rename_parent.exe SETUP_EXE FOLDER AWAY PLANTED READY SECONDS
// Creates READY (so the caller knows it is watching), then waits until
// SETUP_EXE is held for reading only: an open with delete access is refused
// with a sharing violation while an open for reading that shares everything
// is granted (the launcher's hold, not the decompressor's handle, which
// shares nothing). Then renames FOLDER, a folder above SETUP_EXE, to AWAY
// and PLANTED to FOLDER, so that a launch by SETUP_EXE's path starts what
// PLANTED holds under that name.
// Exit code: 0 planted; 1 FOLDER could not be renamed (a sharing violation);
// 4 another failure of a rename; 3 SETUP_EXE was not held within SECONDS;
// 2 bad usage.
#include <windows.h>

#include <cstdlib>

namespace {

bool CanOpen(const char* path, DWORD access, DWORD* error) {
  const HANDLE opened =
      CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  *error = GetLastError();
  if (opened == INVALID_HANDLE_VALUE) return false;
  CloseHandle(opened);
  return true;
}

bool HeldForReadingOnly(const char* path) {
  DWORD error = 0;
  if (CanOpen(path, DELETE, &error) || error != ERROR_SHARING_VIOLATION) return false;
  return CanOpen(path, GENERIC_READ, &error);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) return 2;
  const char* setup_exe = argv[1];
  const char* folder = argv[2];
  const char* away = argv[3];
  const char* planted = argv[4];
  const HANDLE ready = CreateFileA(argv[5], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ready != INVALID_HANDLE_VALUE) CloseHandle(ready);
  const ULONGLONG end = GetTickCount64() + 1000ULL * std::strtoul(argv[6], nullptr, 10);
  while (!HeldForReadingOnly(setup_exe)) {
    if (GetTickCount64() >= end) return 3;
  }
  if (!MoveFileA(folder, away)) return GetLastError() == ERROR_SHARING_VIOLATION ? 1 : 4;
  return MoveFileA(planted, folder) ? 0 : 4;
}
