// A program for the launch tests: started through the shell, it writes
// "launched.txt" into its current directory, holding that directory on the
// first line and its own command line on the second, and ends. It takes no
// arguments, as a launch through the machine's program class passes none
// under Wine (see host/win32/launch.cpp).
#include <windows.h>

#include <fstream>

int main() {
  char directory[MAX_PATH + 1] = {};
  GetCurrentDirectoryA(MAX_PATH, directory);
  std::ofstream out("launched.txt", std::ios::binary);
  out << directory << "\n" << GetCommandLineA();
  return out.good() ? 0 : 2;
}
