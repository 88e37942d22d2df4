// The decoder's index of the tree's upper 8 levels (TreeIndex), kept in step
// with the tree through the follower hooks of Update (lzh/tree.h), and the
// update that goes along the ways it stores (UpdateAlongPath). Decoder only.
//
// What each entry means, when it is mended and why the update along a way
// is exact are stated once, in the decoder's contract at the top of
// lzh/lzh_decode_with.h (part 4).
#pragma once

#include <cstdint>
#include <cstring>

#include "lzh/lzh.h"
#include "lzh/tree.h"

namespace lzh {

inline constexpr int kIndexBits = 8;

// The look-up's entries (part 4 of the contract): kIndexLeaf for a leaf,
// the number of bits from kIndexLengthShift on, the node below it.
inline constexpr std::uint16_t kIndexLeaf = 0x8000;
inline constexpr int kIndexLengthShift = 10;
inline constexpr std::uint16_t kIndexValueMask = (1u << kIndexLengthShift) - 1;
static_assert(T <= kIndexValueMask + 1 && N_CHAR <= kIndexValueMask + 1);

// Copies a stored way of kIndexBits slots (Way). A std::memcpy of these 16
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
    // Nothing to do between two deep nodes: nearly half of all exchanges.
    if (depth_[Pair(c)] == kDeep && depth_[Pair(l)] == kDeep) [[likely]]
      return;
    Place(c);
    Place(l);
  }

  std::uint16_t Entry(unsigned next8) const { return entry_[next8]; }
  // The way to node n: its ancestors below the root, the root's child first
  // and n's parent last, Depth(n) - 1 of them. Kept only for n at most
  // kIndexBits deep.
  const std::int16_t* Way(int n) const { return way_[Pair(n)]; }
  // The depth of node n, or kIndexBits + 1 for any deeper one.
  int Depth(int n) const { return depth_[Pair(n)]; }
  // For tests: the code of node n (kept down to kIndexBits).
  std::uint32_t Code(int n) const { return CodeOf(n); }

 private:
  // The pair of sibling positions (2m, 2m + 1) that n belongs to.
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
  // The walk keeps at most one pending sibling per level, and no walk goes
  // deeper than kMaxDepth levels (the bound, part 3 of the contract).
  static constexpr int kMaxStack = kMaxDepth + 2;

  const std::int16_t* son_;
  std::uint16_t entry_[1u << kIndexBits];
  std::uint32_t code_[kPairs];
  std::uint8_t depth_[kPairs];
  std::int16_t way_[kPairs][kIndexBits];
};

// Update(t, s, index) for the decoder, which has just come down from the
// root to c, the leaf of s, `depth` levels down, passing way[0..depth-2]
// below the root (c's parent last): the count goes up along the way instead
// of through prnt, one level independent of the next; after an exchange,
// through prnt to the first node within the index's reach and on along the
// index's way to it (part 4 of the contract says why that is exact). A way
// is not looked at after an exchange, which may change what it points to.
// A full root means a rebuild, which moves every node: then Update does it
// all.
[[gnu::always_inline]] inline void UpdateAlongPath(const TreeTables& t, int s, int c,
                                                   const std::int16_t* way, int depth,
                                                   TreeIndex& index) {
  if (t.freq[R] == MAX_FREQ) [[unlikely]] {
    Update(t, s, index);
    return;
  }
  for (;;) {
    // Up along the way, c at depth `depth`, until an exchange.
    int i = depth - 1;
    for (;;) {
      if (CountNode(t, c, index)) break;
      if (--i < 0) {
        ++t.freq[R];  // the root, compared with the sentinel, never moves
        return;
      }
      c = way[i];
    }
    // c holds the counted subtree now; on at its parent.
    c = t.prnt[c];
    if (c == R) {
      ++t.freq[R];
      return;
    }
    // Through prnt while c lies deeper than the index's reach. The root is
    // never met here: a deep node's exchange partner lies before its parent,
    // so it is never a child of the root.
    for (;;) {
      depth = index.Depth(c);
      if (depth <= kIndexBits) break;
      CountNode(t, c, index);
      c = t.prnt[c];
    }
    way = index.Way(c);
  }
}

}  // namespace lzh
