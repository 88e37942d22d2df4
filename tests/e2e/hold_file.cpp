// Holds a file open for a while, as another program would:
//   hold_file.exe PATH READY_MARKER MILLISECONDS [delete]
// Opens PATH for reading with no sharing (with "delete": for deletion,
// sharing everything, as a program about to rename or delete it; a
// directory too), then creates READY_MARKER (so the caller knows the file is
// held), sleeps, and exits. Exit code 0 after holding, 1 when PATH cannot be
// opened, 2 on bad usage.
#include <windows.h>

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  const bool for_deletion = argc == 5 && std::strcmp(argv[4], "delete") == 0;
  if (argc != 4 && !for_deletion) return 2;
  HANDLE held = for_deletion
                    ? CreateFileA(argv[1], DELETE | SYNCHRONIZE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)
                    : CreateFileA(argv[1], GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) return 1;
  HANDLE marker = CreateFileA(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
  Sleep(static_cast<DWORD>(std::strtoul(argv[3], nullptr, 10)));
  CloseHandle(held);
  return 0;
}
