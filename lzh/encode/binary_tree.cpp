#include "lzh/encode/binary_tree.h"

namespace lzh::encode_detail {

BinaryTree::BinaryTree(const Window& window)
    : w_(window),
      tree_head_(std::size_t{1} << kHashBits, 0),
      smaller_(kSlotMask + 1, 0),
      larger_(kSlotMask + 1, 0) {}

int BinaryTree::Matches(std::uint32_t cur, int depth, Match* out) {
  int count = 0;
  const std::uint32_t lowest = cur > static_cast<std::uint32_t>(N) ? cur - N : 0;
  const int limit = w_.MaxLengthAt(cur);
  std::uint32_t* smaller_slot = &smaller_[cur & kSlotMask];
  std::uint32_t* larger_slot = &larger_[cur & kSlotMask];
  if (limit < kMinMatch) {
    // Too near the end to match or to be matched: leave it out of the tree.
    *smaller_slot = *larger_slot = 0;
    return 0;
  }
  const std::uint8_t* const here = w_.At(cur);
  std::uint32_t& head = tree_head_[Hash3(here)];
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
    const std::uint8_t* const there = here - (cur - cand);
    int common = smaller_common < larger_common ? smaller_common : larger_common;
    common += Window::CommonLength(here + common, there + common, limit - common);
    if (common > best) {
      // The tree's order is only as good as the comparisons that built it
      // (near the end of the input they were shorter), so a reported match
      // is measured afresh from its first byte.
      const int length = Window::CommonLength(here, there, limit);
      if (length > best) {
        best = length;
        out[count++] = Match{length, cur - cand};
      }
    }
    if (common >= limit) {
      // Same string: the new position takes the old one's place.
      *smaller_slot = smaller_[cand & kSlotMask];
      *larger_slot = larger_[cand & kSlotMask];
      break;
    }
    if (there[common] < here[common]) {
      *smaller_slot = node;
      smaller_slot = &larger_[cand & kSlotMask];
      node = *smaller_slot;
      smaller_common = common;
    } else {
      *larger_slot = node;
      larger_slot = &smaller_[cand & kSlotMask];
      node = *larger_slot;
      larger_common = common;
    }
  }
  return count;
}

}  // namespace lzh::encode_detail
