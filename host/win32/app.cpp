// Start-up, title and run step of the application object.
//
// The application object owns one hidden top-level window, as a GUI program
// of this kind always has one: it carries the application title as its
// caption and is never shown. There is no main window, so the run step has
// no message loop to enter and returns at once.
#include <windows.h>

#include "host/host.h"
#include "host/win32/own_module.h"

namespace {

// Module-wide state of the application object, set once by AppInitialize.
HWND g_app_window = nullptr;  // the hidden application window

constexpr char kAppWindowClass[] = "TarnwickLauncherApplication";

// Nothing is ever sent to this window that needs an answer of ours; the
// default handling is all it needs. No C++ exception can start here, and
// none may cross into the system's caller.
LRESULT CALLBACK AppWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  return DefWindowProcA(window, message, wparam, lparam);
}

}  // namespace

namespace host {

void AppInitialize() {
  // The own module, for the resources and the report, taken here.
  const HMODULE own = win32::OwnModule();
  if (g_app_window != nullptr) return;

  WNDCLASSA window_class{};
  window_class.lpfnWndProc = AppWindowProc;
  window_class.hInstance = own;
  window_class.lpszClassName = kAppWindowClass;
  // A failure here shows in CreateWindowA; the launcher needs the window only
  // to hold its title, so a missing window stops nothing.
  RegisterClassA(&window_class);
  // No WS_VISIBLE, and ShowWindow is never called: the window stays hidden.
  g_app_window = CreateWindowA(kAppWindowClass, "", WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0, 0, 0,
                               nullptr, nullptr, own, nullptr);
}

void AppSetTitle(const std::string& title) {
  if (g_app_window != nullptr) SetWindowTextA(g_app_window, title.c_str());
}

void AppRun() {
  // No main window: the run step has nothing to wait for.
}

}  // namespace host
