// The names and paths of one launcher run: the application name, the
// temporary directory, the work directory under it and the program that is
// launched from there. Every file path is composed afresh where it is used,
// as WithTrailingBackslash(WorkDir) + a bare file name.
#pragma once

#include <string>

#include "host/paths.h"
#include "launcher/constants.h"

// Program-wide, set once per run by RunBootstrap: the temporary directory +
// kWorkDirPrefix + AppName, without a trailing backslash.
extern std::string WorkDir;
// Program-wide, set by RunBootstrap before the launch: kSetupExeName in WorkDir.
extern std::string SetupExePath;

// The user's temporary-files directory as the system answers it, ending in a
// backslash. Asked with room for 254 characters first; a longer directory is
// asked for again with a buffer of the length the system answered, up to
// kTempPathAttempts questions in all. When the system cannot tell, or can
// tell only a look-alike of the real directory in the ANSI code page
// (host::TempPath), raises Exception host_messages::kNoTempDir. The text is
// only ever taken from a buffer the system has written.
std::string GetTempDirectory();

// "" stays "", a path ending in a backslash (the byte 0x5C) comes back as it
// is, any other path gets one backslash appended; a path ending in '/' too
// (the rule and why: host/paths.h). Called by its plain name, beside WorkDir
// and the other names of the run, which live in the global namespace too.
using host::paths::WithTrailingBackslash;  // NOLINT(google-global-names-in-headers)
