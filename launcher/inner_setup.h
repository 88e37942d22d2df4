// The preparation of the inner setup: "Setup.ex_" in the work directory is
// decompressed into Setup.exe beside it; and what the launch relies on, so
// that only the program this run carries is ever started elevated.
#pragma once

#include <optional>
#include <string>

#include "digest/sha256.h"
#include "host/host.h"
#include "launcher/constants.h"

// Sets the decompressor's SourcePath and TargetPath in WorkDir and runs it,
// with the bytes of the resource that "Setup.ex_" was written from as the
// bytes its input must hold (g_expected_source). Answers the SHA-256 digest of
// the inner setup this run vouches for: that of the Setup.exe it wrote;
// or, when the decompression failed (an earlier Setup.exe that cannot be
// replaced, for one), that of what "Setup.ex_" decodes to, decoded once more
// into the digest alone; or none when "Setup.ex_" does not decode or is not
// the file written. A failed decompression is not reported. Only composing
// the paths and finding the resource can raise.
std::optional<digest::Sha256Digest> PrepareInnerSetup();

// Holds `path` for reading into `hold`; while the hold is refused as in use
// (another process has the file open: a virus scanner looking at the new
// file, say), asks again every kHoldRetryMs until kHoldWaitMs have passed. A file that is
// missing, or a directory, is not asked for again.
void HoldInnerSetup(const std::string& path, std::optional<host::ReadOnlyHold>& hold);

// Whether the held file holds exactly the bytes whose digest is `vouched`:
// read through the hold's own handle to its end (a failed read: no).
bool HoldsVouchedBytes(host::ReadOnlyHold& hold, const digest::Sha256Digest& vouched);
