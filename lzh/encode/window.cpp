#include "lzh/encode/window.h"

#include <stdexcept>

namespace lzh::encode_detail {

namespace {
// Room for the history, the look-ahead and one more history's worth of slack
// so that a slide moves a little and frees a lot.
constexpr std::uint32_t kCapacity = 2 * N + Window::kMaxLookahead;
}  // namespace

Window::Window(ByteSource& source, std::uint32_t input_size)
    : source_(source),
      end_(RingFill + input_size),
      filled_(RingFill),
      buffer_(kCapacity + kPadding, 0),
      head_(std::size_t{1} << kHashBits, 0),
      prev_(kChainMask + 1, 0),
      latest3_(std::size_t{1} << kLatest3Bits, 0),
      tree_head_(std::size_t{1} << kHashBits, 0),
      smaller_(kChainMask + 1, 0),
      larger_(kChainMask + 1, 0) {
  std::memset(buffer_.data(), ' ', RingFill);
}

void Window::Refill(std::uint32_t until, std::uint32_t oldest_needed) {
  if (until > end_) until = end_;
  if (until - base_ > kCapacity) {
    const std::uint32_t keep = oldest_needed > static_cast<std::uint32_t>(N) ? oldest_needed - N : 0;
    if (keep > base_) {
      std::memmove(buffer_.data(), buffer_.data() + (keep - base_), filled_ - keep);
      base_ = keep;
    }
  }
  while (filled_ < until) {
    std::size_t room = kCapacity - (filled_ - base_);
    if (room > end_ - filled_) room = end_ - filled_;
    // The callers keep their look-ahead within kMaxLookahead, so a slide
    // always frees room.
    if (room == 0) throw std::logic_error("LZH encoder: look-ahead beyond the window buffer");
    const std::size_t got = source_.Read(buffer_.data() + (filled_ - base_), room);
    if (got == 0) throw std::runtime_error("LZH encoder: the input ended before its announced size");
    if (got > room) throw std::runtime_error("LZH encoder: the input delivered more than asked");
    filled_ += static_cast<std::uint32_t>(got);
  }
}

int Window::AllMatches(std::uint32_t cur, int max_length, int chain, Match* out) const {
  int count = 0;
  if (max_length < kMinMatch) return 0;
  const std::uint8_t* const here = At(cur);
  const std::uint32_t lowest = cur > static_cast<std::uint32_t>(N) ? cur - N : 0;
  int best_length = kMinMatch - 1;
  // The latest place with the same first 3 bytes is the nearest match of 3
  // or more; every place on the chain is as far or farther.
  const std::uint32_t latest = latest3_[Hash3(here)];
  if (latest != 0 && latest - 1 >= lowest) {
    const std::uint32_t cand = latest - 1;
    const int length = CommonLength(here, At(cand), max_length);
    if (length > best_length) {
      best_length = length;
      out[count++] = Match{length, cur - cand};
      if (length >= max_length) return count;
    }
  }
  if (max_length < 4 || cur + 4 > end_) return count;
  for (std::uint32_t entry = head_[Hash4(here)]; entry != 0 && chain-- > 0;) {
    const std::uint32_t cand = entry - 1;
    if (cand < lowest) break;
    const std::uint8_t* const there = At(cand);
    if (there[best_length] == here[best_length]) {
      const int length = CommonLength(here, there, max_length);
      if (length > best_length) {
        best_length = length;
        out[count++] = Match{length, cur - cand};
        if (length >= max_length) break;
      }
    }
    entry = prev_[cand & kChainMask];
  }
  return count;
}

int Window::TreeMatches(std::uint32_t cur, int depth, Match* out) {
  int count = 0;
  const std::uint32_t lowest = cur > static_cast<std::uint32_t>(N) ? cur - N : 0;
  const int limit = MaxLengthAt(cur);
  std::uint32_t* smaller_slot = &smaller_[cur & kChainMask];
  std::uint32_t* larger_slot = &larger_[cur & kChainMask];
  if (limit < kMinMatch) {
    // Too near the end to match or to be matched: leave it out of the tree.
    *smaller_slot = *larger_slot = 0;
    return 0;
  }
  const std::uint8_t* const here = At(cur);
  std::uint32_t& head = tree_head_[TreeHash3(here)];
  std::uint32_t node = head;
  head = cur + 1;

  // Bytes known to be common with every node that is still to come on the
  // smaller side and on the larger side.
  int smaller_common = 0;
  int larger_common = 0;
  int best = kMinMatch - 1;
  for (;;) {
    if (node == 0 || node - 1 < lowest || depth-- <= 0) {
      *smaller_slot = *larger_slot = 0;
      break;
    }
    const std::uint32_t cand = node - 1;
    const std::uint8_t* const there = At(cand);
    int common = smaller_common < larger_common ? smaller_common : larger_common;
    common += CommonLength(here + common, there + common, limit - common);
    if (common > best) {
      // The tree's order is only as good as the comparisons that built it
      // (near the end of the input they were shorter), so a reported match
      // is measured afresh from its first byte.
      const int length = CommonLength(here, there, limit);
      if (length > best) {
        best = length;
        out[count++] = Match{length, cur - cand};
      }
    }
    if (common >= limit) {
      // Same string: the new position takes the old one's place.
      *smaller_slot = smaller_[cand & kChainMask];
      *larger_slot = larger_[cand & kChainMask];
      break;
    }
    if (there[common] < here[common]) {
      *smaller_slot = node;
      smaller_slot = &larger_[cand & kChainMask];
      node = *smaller_slot;
      smaller_common = common;
    } else {
      *larger_slot = node;
      larger_slot = &smaller_[cand & kChainMask];
      node = *larger_slot;
      larger_common = common;
    }
  }
  return count;
}

}  // namespace lzh::encode_detail
