// The launcher's frame without its work, for the benchmark: the hidden
// application window, the shell launch of <folder>\Setup.exe in <folder>,
// and the end. Its time under Wine is what the launcher costs before and
// after writing the payload (window and desktop start-up, shell32, starting
// a second process).
//   shell_start.exe FOLDER
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <string>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  if (__argc != 2) return 2;
  const std::string folder = __argv[1];
  const std::string program = folder + "\\Setup.exe";

  WNDCLASSA window_class{};
  window_class.lpfnWndProc = DefWindowProcA;
  window_class.hInstance = instance;
  window_class.lpszClassName = "BenchShellStart";
  RegisterClassA(&window_class);
  HWND window = CreateWindowA("BenchShellStart", "Setup_Tarnwick2026_Win64",
                              WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0, 0, 0, nullptr, nullptr,
                              instance, nullptr);

  ShellExecuteA(nullptr, "open", program.c_str(), "", folder.c_str(), SW_SHOW);
  if (window != nullptr) DestroyWindow(window);
  ExitProcess(0);
}
