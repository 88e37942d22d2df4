// The launcher from its entry point on: the bootstrap, and the last-chance
// report for an error that escapes it.
#pragma once

// Runs RunBootstrap. An error that escapes it goes to host::ReportFatal,
// which ends the process with exit code 1: an Exception as it is, a failed
// allocation of the runtime as EOutOfMemory (host_messages::kOutOfMemory),
// another standard exception as an Exception with its text. Never returns.
[[noreturn]] void RunLauncher();
