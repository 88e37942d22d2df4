// The decoder's index of the tree's upper levels: one look-up of the next 8
// bits gives the symbol of any code of up to 8 bits, or the node that a
// longer code reaches after its first 8 bits, instead of 8 steps down the
// tree. It follows the tree through the Follower hooks of Update
// (lzh/tree.h), so it always describes the tree as the symbols so far left
// it; it holds nothing the tree doesn't determine.
//
// Kept per pair of sibling positions (the two children of a node lie side
// by side, son[n] even, so they share all of it): their depth (the root at
// 0), their parent's code (the bits on the way from the root to it,
// right-aligned; a node's own code adds its last bit, n & 1) and the way
// from the root down to their parent. Nodes keep their positions when
// contents are exchanged, but the nodes below the two exchanged contents
// hang elsewhere afterwards: Exchanged(c, l) sets what is kept for every
// pair below c and below l anew, and the entries of the look-up that lead
// into either. Exchanges happen mostly far down, between leaves, where
// nothing below moves and only a few entries change.
#pragma once

#include <cstdint>
#include <cstring>

#include "lzh/lzh.h"
#include "lzh/tree.h"

namespace lzh {

inline constexpr int kIndexBits = 8;

// An entry of the look-up, for the 8 bits b that come next in the stream:
//   kIndexLeaf | length << kIndexLengthShift | node
//       the first `length` (1..8) bits of b lead from the root to the leaf
//       `node`: they are the code of its symbol;
//   kIndexBits << kIndexLengthShift | node
//       every code that begins with b is longer than 8 bits; its first 8
//       bits lead from the root to `node` (an internal node).
// PathTo(node) is the way there (node's ancestors), for UpdateAlongPath.
inline constexpr std::uint16_t kIndexLeaf = 0x8000;
inline constexpr int kIndexLengthShift = 10;
inline constexpr std::uint16_t kIndexValueMask = (1u << kIndexLengthShift) - 1;
static_assert(T <= kIndexValueMask + 1 && N_CHAR <= kIndexValueMask + 1);

// Copies a stored way of kIndexBits slots (PathTo). A std::memcpy of these 16
// bytes becomes `rep movsl` in the 32-bit build, which has no SSE2 to move
// them at once, and the string move's start-up alone costs more than four
// plain moves; these loads and stores stay plain moves.
[[gnu::always_inline]] inline void CopyWay(std::int16_t* to, const std::int16_t* from) {
  static_assert(kIndexBits == 8);
  std::uint32_t a, b, c, d;
  std::memcpy(&a, from, 4);
  std::memcpy(&b, from + 2, 4);
  std::memcpy(&c, from + 4, 4);
  std::memcpy(&d, from + 6, 4);
  std::memcpy(to, &a, 4);
  std::memcpy(to + 2, &b, 4);
  std::memcpy(to + 4, &c, 4);
  std::memcpy(to + 6, &d, 4);
}

class TreeIndex {
 public:
  explicit TreeIndex(const TreeTables& tree) : son_(tree.son) {}

  // Builds everything anew from the tree as it stands (after StartHuff and
  // after Reconst): no depth kept from before holds.
  void Rebuilt() {
    std::memset(depth_, 0, sizeof depth_);
    code_[Pair(R)] = 0;
    const int s = son_[R];
    depth_[Pair(s)] = 1;
    code_[Pair(s)] = 0;
    Place(s);
    Place(s + 1);
  }
  // The contents of nodes c and l were exchanged.
  void Exchanged(int c, int l) {
    // Between two nodes below the look-up's reach (nearly half of all
    // exchanges) nothing kept changes: what moved was deep before and is
    // deep after.
    if (depth_[Pair(c)] == kDeep && depth_[Pair(l)] == kDeep) [[likely]]
      return;
    Place(c);
    Place(l);
  }

  std::uint16_t Entry(unsigned next8) const { return entry_[next8]; }
  // The ancestors of node n below the root (n at most kIndexBits deep), the
  // root's child first and n's parent last: Depth(n) - 1 nodes.
  const std::int16_t* PathTo(int n) const { return way_[Pair(n)]; }
  // For UpdateAlongPath: PathTo(n) and n's depth when n lies within reach
  // (at most kIndexBits deep), else nullptr.
  const std::int16_t* WayTo(int n, int& depth) const {
    const unsigned d = depth_[Pair(n)];
    if (d > static_cast<unsigned>(kIndexBits)) return nullptr;
    depth = static_cast<int>(d);
    return way_[Pair(n)];
  }

  // For tests: the depth of node n, or kIndexBits + 1 for any deeper one,
  // and its code (only meaningful down to kIndexBits).
  int Depth(int n) const { return depth_[Pair(n)]; }
  std::uint32_t Code(int n) const { return CodeOf(n); }

 private:
  // Two children of a node lie side by side (son[n] is even), so they share
  // depth, their parent's code and the way to it: all of it is kept once
  // per pair of positions (2m, 2m + 1), which halves the stores of a move.
  static unsigned Pair(int n) { return static_cast<unsigned>(n) >> 1; }  // n >= 0
  std::uint32_t CodeOf(int n) const {
    return code_[Pair(n)] << 1 | static_cast<std::uint32_t>(n & 1);
  }

  // Node p's depth and code are right: sets those of the nodes below it and
  // the entries that lead to or through it. Depths are kept only up to
  // kDeep, the first level the look-up doesn't reach, and codes only above
  // it: the part of a moved subtree that lies deep before and after the move
  // needs no visit (everything below a deep node is deep). p is never the
  // root.
  void Place(int p) {
    if (son_[p] >= T) {
      // A leaf (the common case): nothing below it moves.
      if (depth_[Pair(p)] <= static_cast<unsigned>(kIndexBits)) PlaceLeaf(p);
      return;
    }
    int stack[kMaxStack];
    int top = 0;
    stack[top++] = p;
    while (top != 0) {
      const int q = stack[--top];  // an internal node
      const unsigned depth = depth_[Pair(q)];
      const std::uint32_t code = CodeOf(q);
      if (depth == static_cast<unsigned>(kIndexBits)) {
        entry_[code] = static_cast<std::uint16_t>(kIndexBits << kIndexLengthShift | q);
      }
      const int s = son_[q];
      const unsigned below = depth < kDeep ? depth + 1 : kDeep;
      if (below == kDeep && depth_[Pair(s)] == kDeep) continue;
      depth_[Pair(s)] = static_cast<std::uint8_t>(below);
      code_[Pair(s)] = code;
      if (below <= static_cast<unsigned>(kIndexBits)) {
        CopyWay(way_[Pair(s)], way_[Pair(q)]);
        way_[Pair(s)][depth - 1] = static_cast<std::int16_t>(q);
      }
      for (int k = 0; k < 2; ++k) {
        if (son_[s + k] < T) {
          stack[top++] = s + k;
        } else if (below <= static_cast<unsigned>(kIndexBits)) {
          PlaceLeaf(s + k);
        }
      }
    }
  }

  // The entries whose bits begin with the code of leaf q (at most
  // kIndexBits deep).
  void PlaceLeaf(int q) {
    const unsigned depth = depth_[Pair(q)];
    const unsigned spare = kIndexBits - depth;
    const auto value = static_cast<std::uint16_t>(kIndexLeaf | depth << kIndexLengthShift |
                                                  static_cast<unsigned>(q));
    std::uint16_t* const first = entry_ + (CodeOf(q) << spare);
    // Most leaves that move lie 7 or 8 deep: their one or two entries are
    // the first and the last, stored without the loop, whose end no
    // predictor foresees.
    if (spare <= 1) [[likely]] {
      first[0] = value;
      first[spare] = value;
      return;
    }
    for (unsigned k = 0; k < 1u << spare; ++k) first[k] = value;
  }

  static constexpr unsigned kDeep = kIndexBits + 1;
  static constexpr int kPairs = T / 2 + 1;
  // The walk keeps at most one pending sibling per level, and no node lies
  // deeper than kMaxDepth levels below the root.
  static constexpr int kMaxStack = kMaxDepth + 2;

  const std::int16_t* son_;
  std::uint16_t entry_[1u << kIndexBits];
  std::uint32_t code_[kPairs];
  std::uint8_t depth_[kPairs];
  std::int16_t way_[kPairs][kIndexBits];
};

}  // namespace lzh
