#include "lzh/encode/hash_chains.h"

namespace lzh::encode_detail {

HashChains::HashChains(const Window& window)
    : w_(window),
      head_(std::size_t{1} << kHashBits, 0),
      prev_(kSlotMask + 1, 0),
      latest3_(std::size_t{1} << kLatest3Bits, 0) {}

int HashChains::Matches(std::uint32_t cur, int max_length, int chain, Match* out) const {
  int count = 0;
  if (max_length < kMinMatch) return 0;
  const std::uint8_t* const here = w_.At(cur);
  const std::uint32_t lowest = cur > static_cast<std::uint32_t>(N) ? cur - N : 0;
  // The bytes of the oldest place a match may come from, in the window (it
  // keeps N bytes before every position still searched): candidates are
  // found from it, with no loads of the window's fields per candidate.
  const std::uint8_t* const oldest = w_.At(lowest);
  int best_length = kMinMatch - 1;
  // The latest place with the same first 3 bytes is the nearest match of 3
  // or more; every place on the chain is as far or farther.
  const std::uint32_t latest = latest3_[Hash3(here)];
  if (latest != 0 && latest - 1 >= lowest) {
    const std::uint32_t cand = latest - 1;
    const int length = Window::CommonLength(here, oldest + (cand - lowest), max_length);
    if (length > best_length) {
      best_length = length;
      out[count++] = Match{length, cur - cand};
      if (length >= max_length) return count;
    }
  }
  if (max_length < 4 || cur + 4 > w_.end()) return count;
  const std::uint32_t* const prev = prev_.data();
  for (std::uint32_t entry = head_[Hash4(here)]; entry != 0 && chain-- > 0;) {
    const std::uint32_t cand = entry - 1;
    if (cand < lowest) break;
    const std::uint8_t* const there = oldest + (cand - lowest);
    if (there[best_length] == here[best_length]) {
      const int length = Window::CommonLength(here, there, max_length);
      if (length > best_length) {
        best_length = length;
        out[count++] = Match{length, cur - cand};
        if (length >= max_length) break;
      }
    }
    entry = prev[cand & kSlotMask];
  }
  return count;
}

}  // namespace lzh::encode_detail
