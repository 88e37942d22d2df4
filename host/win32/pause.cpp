// Waiting a moment, for a hold that another process refuses for now.
#include <windows.h>

#include "host/host.h"

namespace host {

void Pause(std::uint32_t milliseconds) { Sleep(milliseconds); }

}  // namespace host
