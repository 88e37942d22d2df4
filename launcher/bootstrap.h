// The launcher's whole behaviour: from start-up to the end of the process.
#pragma once

// Runs the bootstrap sequence once, straight through, and ends the process
// with exit code 0. It catches nothing: an error of a step leaves at once,
// and no later step runs; the entry point hands it to the last-chance
// report. Never returns.
[[noreturn]] void RunBootstrap();
