// The "!HZL" compressed-file format and its buffered file-to-file decompressor.
//
// A compressed file is an 8-byte header, the magic "!HZL" (read as one
// little-endian 32-bit value, LzhFileMagic) and the uncompressed size (signed
// 32-bit little-endian), followed by the LZH bit stream up to the end of the
// file. The caller sets SourcePath and TargetPath, then calls Decompress.
//
// The state is module-wide and valid for one call: only one decompression
// runs at a time, and Decompress must not be re-entered.
#pragma once

#include <cstdint>
#include <string>

#include "host/exceptions.h"

inline constexpr std::uint32_t LzhFileMagic = 0x4C5A4821;  // "!HZL"
inline constexpr std::int32_t IoBufferSize = 32768;         // data bytes per buffer
inline constexpr std::int32_t IoBufferReserve = 32784;      // bytes reserved per buffer

// The decompressor's error class.
LAUNCHER_DECLARE_EXCEPTION(ELzrw1Exception, Exception);

// Input and output paths; set by the caller before each call, never changed here.
extern std::string SourcePath;
extern std::string TargetPath;

// 1 on success, -1 on any failure; never raises.
int Decompress();
// Does the whole job and returns 1; on failure raises ELzrw1Exception or the
// error from below, after deleting a half-written output.
int DecompressFile();
