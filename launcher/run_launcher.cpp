/*
 * Turns errors that escape the bootstrap into the fatal report; any other thrown type passes on to
 * the caller.
 */
#include "launcher/run_launcher.h"

#include <exception>
#include <new>

#include "host/host.h"
#include "launcher/bootstrap.h"

void RunLauncher() {
  try {
    RunBootstrap();
  } catch (const Exception& error) {
    host::ReportFatal(error);
  } catch (const std::bad_alloc&) {
    // Caught ahead of std::exception, its base class, whose handler would otherwise take it.
    host::ReportFatal(EOutOfMemory(host_messages::kOutOfMemory));
  } catch (const std::exception& error) {
    host::ReportFatal(Exception(error.what()));
  }
}
