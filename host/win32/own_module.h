// The module whose resources the launcher reads and whose name and base the
// last-chance report shows: the executable the process was started from,
// taken once at start-up (host::AppInitialize).
#pragma once

#include <windows.h>

namespace host::win32 {

// The own module (own_module.cpp), taken by the first call: start-up's, or
// a lookup's before start-up has run, so a lookup never searches some other
// module.
HMODULE OwnModule();

}  // namespace host::win32
