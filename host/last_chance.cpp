// The last-chance report of an error that escaped the bootstrap, the same on
// every platform (host/host.h): the order in which the system and the box
// have their say.
//
// The system's handling of an unhandled exception comes first, as for any
// program whose error nobody caught: a machine that names a just-in-time
// debugger gets to debug the launcher, and Windows Error Reporting records
// the error. When the system takes the error over (a debugger has attached),
// the process is left to it and no box is shown. Only when it hands the error
// back is the box shown. A debugger attached before the error sees the box
// at once: the system would only pass the error back to that debugger.
#include "host/host.h"

namespace host {

void ReportFatal(const Exception& error) {
  if (!DebuggerAttached() &&
      AskUnhandledExceptionFilter(error) == UnhandledAnswer::kContinueSearch) {
    LeaveToSystem(error);
  }
  ShowFatalReport(error);
}

}  // namespace host
