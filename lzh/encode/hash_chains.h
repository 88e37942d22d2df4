// A match finder over hash chains, for the default parser: every position
// goes into a chain of the places with the same hash of their first 4 bytes,
// newest first, and into a table of the latest place for each hash of 3
// bytes; a search walks the chain from the newest place back.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "lzh/encode/window.h"

namespace lzh::encode_detail {

class HashChains {
 public:
  explicit HashChains(const Window& window);
  HashChains(const HashChains&) = delete;
  HashChains& operator=(const HashChains&) = delete;

  // Enters every position below `pos` into the chains (those not yet in).
  void InsertUpTo(std::uint32_t pos) {
    // The chains hash 4 bytes, the table of latest places 3. The position
    // and its bytes are walked in locals: the stores into the tables could
    // otherwise alias inserted_ and the window's fields.
    const std::uint32_t end = w_.end();
    const std::uint32_t last4 = end >= 3 ? end - 3 : 0;
    const std::uint32_t stop4 = pos < last4 ? pos : last4;
    const std::uint32_t last3 = end >= 2 ? end - 2 : 0;
    const std::uint32_t stop3 = pos < last3 ? pos : last3;
    std::uint32_t i = inserted_;
    if (i < stop3) {
      const std::uint8_t* p = w_.At(i);
      for (; i < stop4; ++i, ++p) {
        latest3_[Hash3(p)] = i + 1;
        const std::uint32_t h = Hash4(p);
        prev_[i & kSlotMask] = head_[h];
        head_[h] = i + 1;
      }
      for (; i < stop3; ++i, ++p) latest3_[Hash3(p)] = i + 1;
    }
    inserted_ = i < pos ? pos : i;
  }

  // The match-list contract (window.h) at `cur`, all positions below `cur`
  // inserted: the latest place with the same first 3 bytes, then the nearest
  // `chain` places of the chain.
  int Matches(std::uint32_t cur, int max_length, int chain, Match* out) const;

 private:
  static constexpr int kHashBits = 15;
  static constexpr int kLatest3Bits = 14;
  // A chain link per position, at position mod 2N: a search follows no
  // link farther than N back, so none that it follows has been overwritten.
  static constexpr std::uint32_t kSlotMask = 2 * N - 1;

  // Slots of the 3 bytes at p in latest3_, and of the 4 bytes at p in head_.
  static std::uint32_t Hash3(const std::uint8_t* p) {
    return Window::HashOf(Window::Key3(p), kLatest3Bits);
  }
  static std::uint32_t Hash4(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return Window::HashOf(v, kHashBits);
  }

  const Window& w_;
  std::uint32_t inserted_ = 0;
  std::vector<std::uint32_t> head_;     // position + 1 of the latest entry, 0 = none
  std::vector<std::uint32_t> prev_;     // per position (mod 2N): the entry before it
  std::vector<std::uint32_t> latest3_;  // per hash of 3 bytes: position + 1 of the latest
};

}  // namespace lzh::encode_detail
