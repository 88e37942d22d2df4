// The launcher's fixed values, in one place: the names of a run, how the
// temporary directory is asked for, how the inner setup is held and read,
// and how it is started. Everything the launcher does is compiled in; there
// is nothing to configure at run time.
#pragma once

#include <cstdint>

// ---- Names ----------------------------------------------------------------

// The application title and the last part of the work directory's name.
inline constexpr char AppName[] = "Setup_Tarnwick2026_Win64";

// The first part of the work directory's name, directly followed by AppName.
inline constexpr char kWorkDirPrefix[] = "Inst-";

// The file name of the inner setup that PrepareInnerSetup decompresses from
// the payload's kSetupRow into the work directory, and that is launched.
inline constexpr char kSetupExeName[] = "Setup.exe";

// ---- The temporary directory (GetTempDirectory) -----------------------------

// Room for 254 characters and the terminating zero: the first question.
inline constexpr std::uint32_t kFirstTempBufferLength = 255;
// The directory may grow between two questions; after this many the system
// is taken to be unable to tell.
inline constexpr int kTempPathAttempts = 4;

// ---- The inner setup's hold (HoldInnerSetup, HoldsVouchedBytes) --------------

// How long a hold refused because another process has the file open (a
// virus scanner looking at the new file, say) is asked for again, and how
// often.
inline constexpr std::uint32_t kHoldWaitMs = 2000;
inline constexpr std::uint32_t kHoldRetryMs = 50;

// Bytes read through the hold at a time.
inline constexpr std::int32_t kReadBlock = 32768;

// ---- The launch (RunBootstrap) ------------------------------------------------

// The show command of the launch: SW_SHOW.
inline constexpr int kShowCommand = 5;
