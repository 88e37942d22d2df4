// The user's temporary-files directory, straight from GetTempPathA.
#include <windows.h>

#include "host/host.h"

namespace host {

std::uint32_t TempPath(std::uint32_t length, char* buffer) {
  return GetTempPathA(length, buffer);
}

}  // namespace host
