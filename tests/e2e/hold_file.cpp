// Holds a file open, unshared, for a while, as another program would:
//   hold_file.exe PATH READY_MARKER MILLISECONDS
// Opens PATH for reading with no sharing, then creates READY_MARKER (so the
// caller knows the file is held), sleeps, and exits. Exit code 0 after
// holding, 1 when PATH cannot be opened, 2 on bad usage.
#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  HANDLE held =
      CreateFileA(argv[1], GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) return 1;
  HANDLE marker = CreateFileA(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
  Sleep(static_cast<DWORD>(std::strtoul(argv[3], nullptr, 10)));
  CloseHandle(held);
  return 0;
}
