// Loader hardening, run first thing in the entry point.
#pragma once

// Lets the loader take DLLs loaded from here on only from the system directory.
void RestrictDllSearchToSystem();
