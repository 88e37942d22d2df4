// Prints the texts of a top-level window and of its child windows, one per
// line ("<class>: <text>"), so a test can read what a message box says: the
// X side only shows its title. Usage: read_box.exe TITLE
// Exit code 0 when the window was found, 1 when not, 2 on bad usage.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// WM_GETTEXT reaches windows of other processes; the timeout keeps a hung
// owner from blocking the reader.
std::string TextOf(HWND window) {
  char text[1024] = {};
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text),
                           SMTO_ABORTIFHUNG, 2000, &length)) {
    return std::string();
  }
  return std::string(text, length);
}

void PrintWindow(HWND window) {
  char name[64] = {};
  GetClassNameA(window, name, sizeof name);
  std::printf("%s: %s\n", name, TextOf(window).c_str());
}

BOOL CALLBACK PrintChild(HWND child, LPARAM) {
  PrintWindow(child);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  HWND box = FindWindowA(nullptr, argv[1]);
  if (!box) return 1;
  PrintWindow(box);
  EnumChildWindows(box, PrintChild, 0);
  std::fflush(stdout);
  return 0;
}
