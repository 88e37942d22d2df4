// The encoder's view of its input: a sliding buffer over the stream as the
// decoder's ring sees it, with hash chains to find earlier occurrences.
//
// Positions are absolute and count from the start of the ring: positions
// 0..RingFill-1 are the spaces the ring starts with, and input byte i sits at
// position RingFill + i. A position is therefore congruent to its ring slot,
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
  int length;             // 3..60, or 0 for none
  std::uint32_t distance; // 1..N
};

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

  // Enters every position below `pos` into the hash chains (those not yet in).
  void InsertUpTo(std::uint32_t pos) {
    // The chains hash 4 bytes, the table of latest places 3.
    const std::uint32_t last4 = end_ >= 3 ? end_ - 3 : 0;
    const std::uint32_t stop4 = pos < last4 ? pos : last4;
    for (; inserted_ < stop4; ++inserted_) {
      const std::uint8_t* const p = At(inserted_);
      latest3_[Hash3(p)] = inserted_ + 1;
      const std::uint32_t h = Hash4(p);
      prev_[inserted_ & kChainMask] = head_[h];
      head_[h] = inserted_ + 1;
    }
    const std::uint32_t last3 = end_ >= 2 ? end_ - 2 : 0;
    for (; inserted_ < pos && inserted_ < last3; ++inserted_) latest3_[Hash3(At(inserted_))] = inserted_ + 1;
    if (inserted_ < pos) inserted_ = pos;
  }

  // All useful matches at `cur` (all positions below `cur` inserted), at
  // most `max_length` long, from the nearest `chain` candidates of the hash
  // chain: out[0..k) with strictly increasing lengths and distances, each
  // the nearest match of at least its length among those seen. Answers k.
  int AllMatches(std::uint32_t cur, int max_length, int chain, Match* out) const;

  // The binary-tree search, an alternative to the hash chains (one parser
  // uses one of them): finds the matches at `cur` as AllMatches does and
  // enters `cur` into the tree. Every position must go through it, in
  // order; `depth` bounds the nodes visited.
  int TreeMatches(std::uint32_t cur, int depth, Match* out);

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

 private:
  void Refill(std::uint32_t until, std::uint32_t oldest_needed);

  static constexpr int kHashBits = 15;
  static constexpr int kLatest3Bits = 14;
  static constexpr std::uint32_t kChainMask = 2 * N - 1;
  static constexpr std::size_t kPadding = 64;

  // The 3 bytes at p as one number.
  static std::uint32_t Key3(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2];
  }
  // Slots of the 3 bytes at p in latest3_ and in tree_head_, and of the 4
  // bytes at p in head_.
  static std::uint32_t Hash3(const std::uint8_t* p) {
    return (Key3(p) * 2654435761u) >> (32 - kLatest3Bits);
  }
  static std::uint32_t TreeHash3(const std::uint8_t* p) {
    return (Key3(p) * 2654435761u) >> (32 - kHashBits);
  }
  static std::uint32_t Hash4(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return (v * 2654435761u) >> (32 - kHashBits);
  }

  ByteSource& source_;
  std::uint32_t end_;       // RingFill + input size
  std::uint32_t base_ = 0;  // position of buffer_[0]
  std::uint32_t filled_;    // positions below this are in the buffer
  std::uint32_t inserted_ = 0;
  std::vector<std::uint8_t> buffer_;
  std::vector<std::uint32_t> head_;  // position + 1 of the latest entry, 0 = none
  std::vector<std::uint32_t> prev_;  // per position (mod 2N): the entry before it
  std::vector<std::uint32_t> latest3_;  // per hash of 3 bytes: position + 1 of the latest
  // The tree: per hash of the first 3 bytes, a binary search tree of the
  // positions in the window ordered by the F bytes that follow them, the
  // newest at the root. Node links are position + 1, 0 = none; a link to a
  // position that has left the window counts as none.
  std::vector<std::uint32_t> tree_head_;
  std::vector<std::uint32_t> smaller_;  // per position (mod 2N)
  std::vector<std::uint32_t> larger_;
};

}  // namespace lzh::encode_detail
