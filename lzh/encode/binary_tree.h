// A match finder over binary trees, for the best parser: per hash of the
// first 3 bytes, a binary search tree of the positions in the window ordered
// by the F bytes that follow them, the newest at the root. A search walks
// down from the root and re-links the tree so that the searched position
// becomes its new root.
#pragma once

#include <cstdint>
#include <vector>

#include "lzh/encode/window.h"

namespace lzh::encode_detail {

class BinaryTree {
 public:
  explicit BinaryTree(const Window& window);
  BinaryTree(const BinaryTree&) = delete;
  BinaryTree& operator=(const BinaryTree&) = delete;

  // The match-list contract (window.h) at `cur`, at most as long as the
  // input allows, from the nodes met on the way down (at most `depth`), and
  // enters `cur` into its tree. Every position must go through it, in order.
  int Matches(std::uint32_t cur, int depth, Match* out);

 private:
  static constexpr int kHashBits = 15;
  // Node links per position, at position mod 2N: a node more than N back
  // counts as none, so the live nodes never share a slot (2N is the power of
  // two above the N + 1 positions from cur - N to cur).
  static constexpr std::uint32_t kSlotMask = 2 * N - 1;

  // Slot of the 3 bytes at p in tree_head_.
  static std::uint32_t Hash3(const std::uint8_t* p) {
    return Window::HashOf(Window::Key3(p), kHashBits);
  }

  const Window& w_;
  // Node links are position + 1, 0 = none; a link to a position that has
  // left the window counts as none.
  std::vector<std::uint32_t> tree_head_;  // per hash of 3 bytes: the root
  std::vector<std::uint32_t> smaller_;    // per position (mod 2N)
  std::vector<std::uint32_t> larger_;
};

}  // namespace lzh::encode_detail
