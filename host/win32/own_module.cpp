#include "host/win32/own_module.h"

namespace host::win32 {

HMODULE OwnModule() {
  // The executable's handle is the same whenever it is asked for: taken on
  // the first call, which start-up makes (host::AppInitialize).
  static const HMODULE kOwn = GetModuleHandleA(nullptr);
  return kOwn;
}

}  // namespace host::win32
