// A program that does nothing: its run time under Wine is Wine's own
// start-up and shut-down, which the launcher benchmark subtracts.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return 0; }
