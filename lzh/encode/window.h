// The encoder's view of its input: a sliding buffer over the stream as the
// decoder's ring sees it, and the comparison of two places in it. The match
// finders (hash_chains.h, binary_tree.h) look into it.
//
// Positions are absolute and count from the start of the ring: positions
// 0..kRingFill-1 are the spaces the ring starts with, and input byte i sits at
// position kRingFill + i. A position is therefore congruent to its ring slot,
// and the ring slots that hold nothing defined at the start (4036..4095)
// would be the negative positions -60..-1: a candidate below 0 never exists,
// so no match ever copies from an unwritten slot. A match at `cur` may copy
// from `cur - distance` for distance 1..N, as long as that is >= 0.
//
// Memory is fixed: the buffer keeps the last N bytes before the oldest
// position still wanted plus a bounded look-ahead, and slides when full.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lzh/encode/lzh_encode.h"
#include "lzh/lzh.h"

namespace lzh::encode_detail {

struct Match {
  int length;              // 3..60, or 0 for none
  std::uint32_t distance;  // 1..N
};

// The match-list contract, which each finder keeps: the matches at `cur`,
// at most `max_length` long, as out[0..k) with strictly increasing lengths
// and distances, each the nearest match of at least its length among the
// places the finder looked at; the answer is k. out has room for F entries.

// Bytes the parsers make present beyond the position they search at (see
// Fill): a search compares up to F bytes, and the lazy parser also searches
// one position on, so F + 1 would do. The parse does not depend on it, only
// how often the source is read; this margin leaves room to spare.
inline constexpr std::uint32_t kSearchAhead = 2 * F + 16;

class Window {
 public:
  // Look-ahead the buffer can hold beyond the history it must keep.
  static constexpr std::uint32_t kMaxLookahead = 1 << 17;

  Window(ByteSource& source, std::uint32_t input_size);
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Position just past the last input byte.
  std::uint32_t end() const { return end_; }

  // Makes the bytes up to `until` (capped at end()) available, keeping every
  // byte from N before `oldest_needed` on. `until - oldest_needed` must not
  // exceed kMaxLookahead.
  void Fill(std::uint32_t until, std::uint32_t oldest_needed) {
    if (filled_ < until && filled_ < end_) Refill(until, oldest_needed);
  }

  const std::uint8_t* At(std::uint32_t pos) const { return &buffer_[pos - base_]; }
  std::uint8_t Byte(std::uint32_t pos) const { return buffer_[pos - base_]; }

  // Longest possible match at `cur`: F, less near the end of the input.
  int MaxLengthAt(std::uint32_t cur) const {
    const std::uint32_t left = end_ - cur;
    return left < static_cast<std::uint32_t>(F) ? static_cast<int>(left) : F;
  }

  // Bytes common to `a` and `b`, up to `limit`. Reads up to 7 bytes past
  // the limit, which the buffer's padding allows.
  static int CommonLength(const std::uint8_t* a, const std::uint8_t* b, int limit) {
    int n = 0;
    while (n < limit) {
      std::uint64_t x;
      std::uint64_t y;
      std::memcpy(&x, a + n, 8);
      std::memcpy(&y, b + n, 8);
      const std::uint64_t diff = x ^ y;
      if (diff != 0) {
        n += __builtin_ctzll(diff) >> 3;
        return n < limit ? n : limit;
      }
      n += 8;
    }
    return limit;
  }

  // The 3 bytes at p as one number, for the finders' hashes.
  static std::uint32_t Key3(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2];
  }

  // The finders' hash of a key: its top `bits` bits after a multiplication
  // by 2^32 / golden ratio, which spreads nearby keys over the slots.
  static std::uint32_t HashOf(std::uint32_t key, int bits) {
    return (key * 2654435761u) >> (32 - bits);
  }

 private:
  void Refill(std::uint32_t until, std::uint32_t oldest_needed);

  static constexpr std::size_t kPadding = 64;

  ByteSource& source_;
  std::uint32_t end_;       // kRingFill + input size
  std::uint32_t base_ = 0;  // position of buffer_[0]
  std::uint32_t filled_;    // positions below this are in the buffer
  std::vector<std::uint8_t> buffer_;
};

}  // namespace lzh::encode_detail
