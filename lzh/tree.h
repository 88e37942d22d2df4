// The adaptive Huffman tree, written once for the decoder and the encoder so
// that the two can never drift apart: the initial tree (StartHuff), the
// rebuild (Reconst) and the update after every symbol (Update, one level at
// a time by CountNode).
//
// What the tables hold, the invariants every function here keeps and the
// bound on the tree's depth are stated once, in the decoder's contract at
// the top of lzh/lzh_decode_with.h (part 3). Where the tables live is the
// owner's business: the decoder obtains them per call, the encoder keeps its
// own.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>

#include "lzh/lzh.h"

namespace lzh {

// Slots enough for any way from the root down to a leaf (no leaf lies more
// than 29 levels down: the bound in lzh/lzh_decode_with.h, part 3).
inline constexpr int kMaxDepth = 32;

// The tables of one tree.
struct TreeTables {
  std::uint16_t* freq;  // T + 1 entries
  std::int16_t* prnt;   // T + N_CHAR entries
  std::int16_t* son;    // T entries
};

inline constexpr int kFreqEntries = T + 1;
inline constexpr int kPrntEntries = T + N_CHAR;
inline constexpr int kSonEntries = T;

// Builds the initial tree: leaves 0..313 of weight 1 in symbol order, then
// pairs joined in order, so symbols 0..115 get 9-bit codes and 116..313 8-bit.
inline void StartHuff(const TreeTables& t) {
  for (int s = 0; s < N_CHAR; ++s) {
    t.freq[s] = 1;
    t.son[s] = static_cast<std::int16_t>(s + T);
    t.prnt[s + T] = static_cast<std::int16_t>(s);
  }
  for (int n = N_CHAR, i = 0; n < T; ++n, i += 2) {
    t.freq[n] = static_cast<std::uint16_t>(t.freq[i] + t.freq[i + 1]);
    t.son[n] = static_cast<std::int16_t>(i);
    t.prnt[i] = t.prnt[i + 1] = static_cast<std::int16_t>(n);
  }
  t.freq[T] = 0xFFFF;
  t.prnt[R] = 0;
}

// Rebuilds the tree with the leaf weights halved (rounded up), keeping the
// leaves in their order and putting each new internal node after every node
// of equal weight.
inline void Reconst(const TreeTables& t) {
  std::uint16_t* const freq = t.freq;
  std::int16_t* const son = t.son;
  std::int16_t* const prnt = t.prnt;

  // Gather the leaves at the front.
  int j = 0;
  for (int i = 0; i < T; ++i) {
    if (son[i] >= T) {
      freq[j] = static_cast<std::uint16_t>((freq[i] + 1) / 2);
      son[j] = son[i];
      ++j;
    }
  }
  // Join pairs, inserting each new node after the last node that weighs no more.
  for (int n = N_CHAR, i = 0; n < T; ++n, i += 2) {
    const unsigned f = static_cast<unsigned>(freq[i]) + freq[i + 1];
    freq[n] = static_cast<std::uint16_t>(f);
    int k = n - 1;
    while (f < freq[k]) --k;
    ++k;
    const std::size_t moved = static_cast<std::size_t>(n - k);
    std::memmove(&freq[k + 1], &freq[k], moved * sizeof freq[0]);
    freq[k] = static_cast<std::uint16_t>(f);
    std::memmove(&son[k + 1], &son[k], moved * sizeof son[0]);
    son[k] = static_cast<std::int16_t>(i);
  }
  // Link the parents anew.
  for (int n = 0; n < T; ++n) {
    const int k = son[n];
    if (k >= T) {
      prnt[k] = static_cast<std::int16_t>(n);
    } else {
      prnt[k] = prnt[k + 1] = static_cast<std::int16_t>(n);
    }
  }
}

namespace tree_detail {

// freq[l] < k, and freq[T] is the sentinel: moves l to the last node below
// k by doubling steps, then a binary search.
inline void GallopToLastBelow(const std::uint16_t* freq, int& l, unsigned k) {
  int step = 2;
  int hi = l + step;
  while (hi < T && freq[hi] < k) {
    l = hi;
    step *= 2;
    hi = l + step;
  }
  if (hi > T) hi = T;  // freq[T] is the sentinel, never < k
  // freq[l] < k <= freq[hi]: the last node below k lies in [l, hi).
  while (hi - l > 1) {
    const int mid = l + (hi - l) / 2;
    if (freq[mid] < k) {
      l = mid;
    } else {
      hi = mid;
    }
  }
}

// How many of from[0..n-1] weigh less than k, as one sum of n tests (no
// loop, no branch).
template <int... J>
[[gnu::always_inline]] inline int CountBelow(const std::uint16_t* from, unsigned k,
                                             std::integer_sequence<int, J...>) {
  return (... + (from[J] < k ? 1 : 0));
}

// Node c has just been counted up to weight k, which is more than the weight
// of the node after it. Exchanges it with the last node of its old weight
// (the run of nodes of weight k - 1 after c) and answers that node's index,
// where the counted subtree now is. Each position keeps its parent; only
// what the two positions hold moves.
inline int SwapWithLastOfOldWeight(const TreeTables& t, int c, unsigned k) {
  std::uint16_t* const freq = t.freq;
  std::int16_t* const son = t.son;
  std::int16_t* const prnt = t.prnt;

  // freq[c + 1] < k is known. Runs are mostly short, but many equal weights
  // (early on, after a rebuild, and all along on bytes that don't compress)
  // make long ones: look at the next kRunLook at once (counting them,
  // without branches), then gallop and finish with a binary search. The
  // sentinel stops both. Looking at 3 at once, the test for a longer run
  // was a branch that no predictor foresees; 11 take it out of nearly every
  // exchange and cost less than it did (measured: 2 % on executables under
  // Wine, 11 % on incompressible bytes).
  constexpr int kRunLook = 11;
  int l = c + 1;
  if (c + 1 + kRunLook <= T) [[likely]] {
    l += CountBelow(freq + c + 2, k, std::make_integer_sequence<int, kRunLook>{});
    if (l == c + 1 + kRunLook) {
      GallopToLastBelow(freq, l, k);
    }
  } else if (freq[l + 1] < k) {
    ++l;
    if (freq[l + 1] < k) {
      GallopToLastBelow(freq, l, k);
    }
  }
  freq[c] = freq[l];
  freq[l] = static_cast<std::uint16_t>(k);

  // The parent of an internal node's two children, or of a leaf's symbol
  // entry; for a leaf the second store repeats the first, which keeps a
  // hard-to-predict branch out.
  const int i = son[c];
  prnt[i] = static_cast<std::int16_t>(l);
  prnt[i + (i < T ? 1 : 0)] = static_cast<std::int16_t>(l);

  const int j = son[l];
  son[l] = static_cast<std::int16_t>(i);
  prnt[j] = static_cast<std::int16_t>(c);
  prnt[j + (j < T ? 1 : 0)] = static_cast<std::int16_t>(c);
  son[c] = static_cast<std::int16_t>(j);
  return l;
}

}  // namespace tree_detail

// What Update tells a caller that keeps something derived from son[] in
// step with the tree (the decoder's index, lzh/tree_index.h):
// Exchanged(c, l) after the contents of nodes c and l were exchanged,
// Rebuilt() after Reconst. The encoder keeps nothing.
struct NoFollower {
  static void Exchanged(int, int) {}
  static void Rebuilt() {}
};

// Counts node c one up. When it then outweighs the node after it, exchanges
// it with the last node of its old weight, tells the follower, sets c to
// where the counted subtree now is and answers true; otherwise answers false.
// One level of Update, and of the decoder's update along a stored way
// (lzh/tree_index.h).
template <class Follower>
[[gnu::always_inline]] inline bool CountNode(const TreeTables& t, int& c, Follower& follower) {
  // The weight and the next one through one pointer: with freq[c] and
  // freq[c + 1] the 32-bit build reloaded freq from the stack twice a level
  // (3 % of a decode, natively too).
  std::uint16_t* const weight = t.freq + c;
  const unsigned k = ++*weight;
  if (k <= weight[1]) [[likely]]
    return false;
  const int l = tree_detail::SwapWithLastOfOldWeight(t, c, k);
  follower.Exchanged(c, l);
  c = l;
  return true;
}

// Counts one more occurrence of symbol `s`: adds 1 to its leaf and every
// ancestor, exchanging a node that outgrows its neighbours with the last node
// of its old weight, so that the order holds again. Rebuilds the tree first
// when the root has reached MAX_FREQ.
template <class Follower = NoFollower>
inline void Update(const TreeTables& t, int s, Follower&& follower = Follower{}) {
  if (t.freq[R] == MAX_FREQ) [[unlikely]] {
    Reconst(t);
    follower.Rebuilt();
  }
  int c = t.prnt[s + T];
  do {
    CountNode(t, c, follower);
    c = t.prnt[c];
  } while (c != 0);
}

}  // namespace lzh
