// Looks at one stored payload file: is it in the "!HZL" compressed-file
// format, and does its body decode cleanly to the size its header states?
//
// Shared by the build's input check (payload-check) and the native helper of
// the launcher verifier (hzl-probe). The body is decoded with the launcher's
// own LzhDecode over memory callbacks; the output is counted, not kept.
// Not re-entrant: LzhDecode's callbacks carry no context, so the probe keeps
// its input and counters module-wide for the length of one call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "compress/hzl_format.h"

struct ProbeResult {
  std::int64_t FileSize = 0;
  bool HasMagic = false;          // the first four bytes are "!HZL"
  bool HeaderComplete = false;    // all 8 header bytes are there
  std::int32_t StatedSize = 0;    // the header's uncompressed size
  std::int64_t DecodedSize = 0;   // bytes the decoder produced
  std::int64_t BodyConsumed = 0;  // body bytes the decoder asked for and got
  std::string Error;              // the decoder's message; empty when clean

  std::int64_t BodySize() const {
    constexpr auto kHeader = static_cast<std::int64_t>(hzl_format::kHeaderSize);
    return FileSize >= kHeader ? FileSize - kHeader : 0;
  }
  // In the compressed-file format and decoded to the stated size without error.
  bool DecodesCleanly() const;
};

// True when the data begins with the bytes "!HZL".
bool StartsWithMagic(const std::uint8_t* data, std::size_t size);

// Examines `data`; decodes the body only when the header is there.
ProbeResult ProbePayload(const std::uint8_t* data, std::size_t size);

// Reads a whole file ("-" for standard input); false with `error` set when it
// cannot be read.
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& data, std::string& error);
