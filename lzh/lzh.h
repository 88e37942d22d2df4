// The LZH bit stream: constants, callback types and the decoder's entry.
//
// LZSS over a 4096-byte ring with one adaptive Huffman tree for literals and
// match lengths, and a fixed prefix code for the upper 6 bits of a match
// position. The decoder knows nothing of files: it pulls compressed bytes
// through a ReadProc and pushes output bytes through a WriteProc, one byte
// per call.
#pragma once

#include <cstdint>

#include "host/exceptions.h"

namespace lzh {

// Fixed by the stream format; encoder and decoder must agree on all of them.
inline constexpr int N = 4096;                      // size of the ring text_buf
inline constexpr int F = 60;                        // longest match
inline constexpr int THRESHOLD = 2;                 // a match is at least THRESHOLD + 1 bytes
inline constexpr int N_CHAR = 256 - THRESHOLD + F;  // 314 symbols
inline constexpr int T = N_CHAR * 2 - 1;            // 627 tree nodes
inline constexpr int R = T - 1;                     // 626, the root
inline constexpr unsigned MAX_FREQ = 0x8000;        // root weight that triggers Reconst
inline constexpr int kRingFill = N - F;             // 4036 spaces, first write position

// Symbols 0..255 are literal bytes; symbol kFirstMatchSymbol + length, for a
// length of kMinMatch..F, is a match (256..313).
inline constexpr int kMinMatch = THRESHOLD + 1;
inline constexpr int kFirstMatchSymbol = 256 - kMinMatch;  // 253
constexpr int MatchLength(int symbol) { return symbol - kFirstMatchSymbol; }
constexpr int MatchSymbol(int length) { return kFirstMatchSymbol + length; }
static_assert(MatchSymbol(kMinMatch) == 256 && MatchSymbol(F) == N_CHAR - 1);
}  // namespace lzh

// Input callback: places up to `count` bytes at `destination` and reports how
// many in `delivered` (0 once the input is exhausted).
using ReadProc = void (*)(void* destination, std::uint16_t count, std::uint16_t& delivered);
// Output callback: takes `count` bytes from `source`, reports `written`.
using WriteProc = void (*)(const void* source, std::uint16_t count, std::uint16_t& written);

// The decoder's error class.
LAUNCHER_DECLARE_EXCEPTION(ElzhException, Exception);

namespace lzh_messages {
inline constexpr const char kNoMemory[] = "LZH : Cannot get memory for dictionary tables";
inline constexpr const char kFreeError[] = "LZH : Error freeing memory for dictionary tables";
inline constexpr const char kEndsTooEarly[] = "LZH : Compressed data ends too early";
inline constexpr const char kMatchPastEnd[] = "LZH : Match runs past the uncompressed size";
}  // namespace lzh_messages

// Decodes `uncompressed_size` bytes (nothing when 0 or negative) from the
// stream that `read` delivers, handing them to `write` one byte per call.
// Raises ElzhException when its tables can't be had or given back, when the
// stream ends before the output is complete, or when a match would run past
// the uncompressed size; errors of the callbacks pass through unchanged.
// It is LzhDecodeWith (lzh/lzh_decode_with.h, the decode over an I/O policy)
// over the two callbacks.
void LzhDecode(std::int32_t uncompressed_size, ReadProc read, WriteProc write);
