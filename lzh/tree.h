// The adaptive Huffman tree, written once for the decoder and the encoder so
// that the two can never drift apart.
//
// Layout (all indices are node numbers 0..T-1, the root at R = 626):
//   freq[0..626]  weight of each node, non-decreasing along the node order;
//   freq[627]     sentinel 0xFFFF, heavier than any node;
//   son[n]        internal node: index of its first child (even); the second
//                 child is son[n] + 1. Leaf: T + its symbol (627..940);
//   prnt[0..626]  parent of each node (prnt[R] = 0, node 0 is always a leaf);
//   prnt[T + s]   the leaf node of symbol s.
// The root never weighs more than MAX_FREQ, so no weight overflows 16 bits.
#pragma once

#include <cstdint>
#include <cstring>

#include "lzh/lzh.h"

namespace lzh {

// The tables of one tree; where they live is the owner's business (the
// decoder obtains them per call, the encoder keeps its own).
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

// Counts one more occurrence of symbol `s`: adds 1 to its leaf and every
// ancestor, swapping a node that outgrows its neighbours with the last node
// of its old weight, so the order invariant holds again.
inline void Update(const TreeTables& t, int s) {
  std::uint16_t* const freq = t.freq;
  std::int16_t* const son = t.son;
  std::int16_t* const prnt = t.prnt;

  if (freq[R] == MAX_FREQ) Reconst(t);
  int c = prnt[s + T];
  do {
    const unsigned k = ++freq[c];
    if (k > freq[c + 1]) {
      int l = c + 1;
      while (k > freq[l + 1]) ++l;  // the sentinel stops it
      freq[c] = freq[l];
      freq[l] = static_cast<std::uint16_t>(k);

      const int i = son[c];
      prnt[i] = static_cast<std::int16_t>(l);
      if (i < T) prnt[i + 1] = static_cast<std::int16_t>(l);

      const int j = son[l];
      son[l] = static_cast<std::int16_t>(i);
      prnt[j] = static_cast<std::int16_t>(c);
      if (j < T) prnt[j + 1] = static_cast<std::int16_t>(c);
      son[c] = static_cast<std::int16_t>(j);

      c = l;
    }
    c = prnt[c];
  } while (c != 0);
}

}  // namespace lzh
