// The test program started as a child of itself, for what needs a second
// process or must end the process:
//   --hold <path> <ready-event> <release-event>
//        opens <path> without sharing, signals <ready-event>, and keeps the
//        file open until <release-event> is signalled;
//   --end        ends through host::EndProcess (exit code 0);
//   --report     hands an error to host::ReportFatal (exit code 1 after the
//                box, in a prefix without a just-in-time debugger);
//   --leave      leaves an error to the system (host::LeaveToSystem; exit
//                code host::kUnhandledErrorCode);
//   --load-planted [--hardened]
//                asks the loader for the DLL planted beside the program,
//                after the launcher's loader hardening when --hardened is
//                given: exit code 1 when it was loaded, 0 when not.
#pragma once

namespace win32_test {

// The child's exit code, or -1 when the arguments name no child mode.
int RunChildMode(int argc, char** argv);

}  // namespace win32_test
