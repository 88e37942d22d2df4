// The LZH decoder: one routine over an I/O policy, LzhDecodeWith(size, io),
// and the contract that it, the tree (lzh/tree.h) and the tree's index
// (lzh/tree_index.h) keep. It is stated here once; the code relies on it.
//
// LzhDecode (lzh/lzh.h) is this routine over its two callbacks (CallbackIo
// below); the file decompressor (compress/) runs it over its own buffers, so
// that the one-byte traffic costs a few inlined instructions instead of two
// calls through pointers per byte.
//
// 1. The I/O policy. LzhDecodeWith takes `io` by value and calls, in the
// order of the stream:
//   bool Read(std::uint8_t& byte)
//       Fetch one input byte into `byte`; true when one was delivered. False
//       means no byte (the input is used up): `byte` is not looked at, and
//       the decoder counts a zero byte. One Read is one ReadProc call of 1.
//   void Write(const std::uint8_t* byte)
//       Hand one output byte over. One Write is one WriteProc call of 1.
//   std::uint8_t* Room(unsigned n)
//       Where the next n output bytes (n <= F) may be stored directly, or
//       nullptr; then they go through Write. Only a policy for which the next
//       n Writes would do nothing but store their bytes there, in order, may
//       answer a room. Behind the n bytes, kRoomScratch more must be
//       writable: the decoder may store anything there, and they are not
//       output.
//   void Wrote(unsigned n)
//       The n bytes of the room answered last are stored: the same as the n
//       Writes they stand for. No Read comes between Room and Wrote.
//   void Sync()
//       Called once when the decode ends, by return or by an error the
//       decoder raises, before the tables go back: a policy that keeps its
//       callers' state in its copy (in registers) writes it back here. An
//       error that a policy's own Read or Write raises ends the decode
//       without it: such a policy writes its state back before it calls
//       anything that may raise.
// Every policy sees the same traffic: the same bytes, and the same number
// and order of Reads and Writes.
//
// 2. The bit reader (BitReader). The stream is read MSB first, one byte per
// Read. The refill rule is part of what callers observe (the number of
// Reads, and where they fall between Writes): before every single-bit or
// 8-bit take, while fewer than 9 bits are held, one byte is fetched. So the
// decoder is always 9 to 16 bits ahead after a fetch and asks for exactly
// one byte more than a well-formed stream holds. Invariants, between takes:
//   getbuf   the bits held, the next one at bit 31; every bit below the
//            held ones is 0;
//   avail    the number of held bits that came from delivered bytes,
//            always the first ones;
//   fill     the number of held bits after them that stand for bytes Read
//            did not deliver (zeros); 0 until the input runs out;
//   avail + fill  the number of bits held, 0..16, which the refill rule counts.
// While fill is 0, avail >= 9 means a take needs no fetch, and the one test
// `avail <= threshold` per take covers both fetching and, once fill is not
// 0 (then avail <= 8 always holds), the check that no filler bit is used.
//
// 3. The tree (lzh/tree.h): T = 627 nodes, the root at R = 626, in three
// tables.
//   freq[n]      the weight of node n; freq[0] <= freq[1] <= ... <= freq[R],
//                and freq[T] is a sentinel 0xFFFF, heavier than any node.
//                A leaf weighs at least 1, an internal node the sum of its
//                two children, so it lies after both; the root weighs at
//                most MAX_FREQ (Update rebuilds the tree first when it has
//                reached it), so no weight overflows 16 bits.
//   son[n]       an internal node: its first child, always even; the second
//                is son[n] + 1, and the bit that leads to a child is its
//                index & 1. A leaf: T + its symbol (627..940). So a value
//                below T names a pair of sibling positions.
//   prnt[n]      the parent of node n; prnt[R] = 0, and node 0 always holds
//                a leaf, so a walk up that reaches 0 has passed the root.
//   prnt[T + s]  the leaf of symbol s.
// An exchange (Update) swaps what two positions hold; each position keeps
// its parent. The depth bound: let x be a node, p its parent and g its
// grandparent. p's sibling lies in a pair after x's (p lies after x), so it
// weighs at least x, and g weighs x, x's sibling (at least 1) and p's
// sibling: at least 2 x + 1. A leaf weighs at least 1, so two levels above
// it a node weighs at least 3, four above at least 7, and the root, at most
// 2^15, lies at most 29 levels above any leaf: kMaxDepth slots hold any way
// down. During an update only what lies below the two nodes just exchanged
// is walked (by the index), and each of them is a whole tree of its own, to
// which the same bound applies.
//
// 4. The index (TreeIndex, lzh/tree_index.h) of the tree's upper kIndexBits
// = 8 levels, describing the tree as the symbols so far left it.
//   Entry(b), for the 8 bits b that come next in the stream:
//       kIndexLeaf | length << kIndexLengthShift | node: the first `length`
//       (1..8) bits of b lead from the root to the leaf `node`;
//       kIndexBits << kIndexLengthShift | node: every code that begins with
//       b is longer; its first 8 bits lead to the internal node `node`.
//   Kept once per pair of sibling positions (2m, 2m + 1), as the two share
//   it: their depth (the root at 0; 9 stands for any depth below the
//   look-up's reach), their parent's code (the bits on the way to it,
//   right-aligned; a node's own code adds n & 1), and the way to them
//   (Way: the ancestors below the root, the root's child first), for pairs
//   at most 8 deep.
//   Mended: Rebuilt() builds it all after StartHuff and after Reconst;
//   Exchanged(c, l), after each exchange, sets anew what lies below c and l
//   and the entries that lead into either (nothing when both lie deeper
//   than 8: what moved was deep before and after).
//   UpdateAlongPath counts a leaf's ancestors along its way down instead of
//   through prnt: while nothing moves, way[i - 1] is the parent of way[i].
//   After an exchange the count goes on at p = prnt[l], the parent of the
//   node l the counted subtree went to; p and all above it lie above both
//   exchanged nodes, so the exchange moved none of them and the index's way
//   to p is what it was.
//
// 5. The two paths of DecodeChar, and where one hands over to the other.
//   fast (DecodeCharFast): the index gives the leaf of a code of up to 8
//       bits at once, or the node 8 levels down with the way there; from
//       there (and from the root when fewer than 8 bits are held, at the
//       first symbol) the walk goes on a bit at a time over the held bits;
//       the update goes along the ways (UpdateAlongPath). It takes only held
//       bits and defers the fetches (a fetch is a call, which costs the loop
//       registers), yet fetches exactly as single takes would: with H bits
//       held (8 or more after the first symbol) and b taken, single takes
//       fetch once when b >= H - 7 and a second time only when the walk
//       needs more than H. Between fetches no byte goes out and no held bit
//       can fail a check (all came from delivered bytes while fill is 0), so
//       the fetches can wait: when the held bits run out, fetch by the rule
//       (TopUp(9, 0)), and after the leaf, one byte if fewer than 8 bits are
//       left.
//   exact (DecodeCharExact): one checked GetBit per level from the node
//       given, then the plain Update, the index kept in step.
//   The hand-over, the one condition between them: the input has run out
//       (fill != 0). DecodeChar tests it before each symbol, the fast path
//       after each fetch; the exact path goes on from the node reached and
//       ends the symbol.
//
// Relies on lzh_decode.cpp for the tables, which are obtained and given back
// there, and on the position code (lzh/position_code.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lzh/lzh.h"
#include "lzh/position_code.h"
#include "lzh/tree.h"
#include "lzh/tree_index.h"

namespace lzh {

// Bytes behind a room (part 1) that the decoder may overwrite: the overrun
// of a match copied in groups (CopyMatch).
inline constexpr unsigned kRoomScratch = 7;

// Where the decoder's tables come from and go back to; the C heap unless
// replaced. `give_back` answers false when a block can't be given back.
struct TableMemory {
  void* (*obtain)(std::size_t bytes);
  bool (*give_back)(void* block);
};
// Replaces the source of the tables (for tests that provoke failures) and
// answers the previous one. Not to be called while a decode runs.
TableMemory SetTableMemory(const TableMemory& replacement);

namespace decode_detail {

// Entries of text_buf: the ring of N bytes and F - 1 more, as the format
// has always reserved; decoding uses positions 0..N-1 only.
inline constexpr int kTextBufEntries = N + F - 1;

// The tables of one decode.
struct Tables {
  std::uint8_t* text_buf;  // kTextBufEntries bytes
  TreeTables tree;         // freq, prnt, son
};

// Obtains text_buf, freq, prnt and son; raises ElzhException
// lzh_messages::kNoMemory (after giving back what it had got) when one can't
// be had. FreeTables gives them back in the order son, prnt, freq, text_buf
// and raises lzh_messages::kFreeError when one can't be given back. Defined
// in lzh_decode.cpp, which keeps the tables for the length of one decode.
Tables AllocTables();
void FreeTables();

// Raises ElzhException with `message`. Out of line on purpose: a throw
// expression inside the decode loop makes GCC keep a frame pointer in the
// 32-bit build, which takes one of its seven registers from the loop.
[[noreturn, gnu::noinline, gnu::cold]] inline void Fail(const char* message) {
  throw ElzhException(message);
}

// The bit input of one decode (part 2).
template <class Io>
struct BitReader {
  Io& io;
  std::uint32_t getbuf = 0;
  unsigned avail = 0;
  unsigned fill = 0;

  // Fetches while fewer than `want` bits are held, then makes sure the next
  // `used` bits all came from delivered bytes.
  void TopUp(unsigned want, unsigned used) {
    while (avail + fill < want) {
      std::uint8_t byte;
      if (io.Read(byte) && fill == 0) [[likely]] {
        getbuf |= static_cast<std::uint32_t>(byte) << (24 - avail);
        avail += 8;
      } else {
        fill += 8;  // counts as a zero byte; its bits must never be used
      }
    }
    if (avail < used) [[unlikely]] {
      io.Sync();
      Fail(lzh_messages::kEndsTooEarly);
    }
  }

  // The next bit.
  [[gnu::always_inline]] unsigned GetBit() {
    if (avail <= 8) TopUp(9, 1);
    const unsigned bit = getbuf >> 31;
    getbuf <<= 1;
    --avail;
    return bit;
  }

  // The next 8 bits, the first as the most significant.
  [[gnu::always_inline]] unsigned GetByte() {
    if (avail <= 8) TopUp(9, 8);
    const unsigned byte = getbuf >> 24;
    getbuf <<= 8;
    avail -= 8;
    return byte;
  }

  // The next n bits (1..8), exactly as n calls of GetBit would fetch and
  // return them: n single takes fetch until n + 8 bits are held.
  [[gnu::always_inline]] unsigned GetBits(unsigned n) {
    if (avail < n + 8) TopUp(n + 8, n);
    const unsigned bits = getbuf >> (32 - n);
    getbuf <<= n;
    avail -= n;
    return bits;
  }
};

// The walk over held bits (part 5), on its own (inlined: its loop is short
// enough to keep its values in registers next to the decode's). Starts at
// pair c with `depth` nodes already in `path`; stops at a leaf (c >= T) or
// when no held bit is left.
struct Walk {
  std::uint32_t getbuf;
  std::uint32_t avail;
  std::uint32_t c;
  std::int32_t depth;
};
[[gnu::always_inline]] inline Walk WalkHeldBits(const std::int16_t* son, Walk w,
                                                std::int16_t* path) {
  std::uint32_t getbuf = w.getbuf;
  std::uint32_t avail = w.avail;
  std::uint32_t c = w.c;
  std::int32_t depth = w.depth;
  // While the node is internal and a held bit is left. The second test
  // rarely ends the walk, so its branch costs next to nothing.
  if (c < static_cast<unsigned>(T) && avail != 0) {
    for (;;) {
      const unsigned n = c + (getbuf >> 31);
      getbuf <<= 1;
      path[depth++] = static_cast<std::int16_t>(n);
      c = static_cast<unsigned>(son[n]);
      if (c >= static_cast<unsigned>(T)) break;
      if (--avail == 0) [[unlikely]]
        break;
    }
    if (c >= static_cast<unsigned>(T)) --avail;
  }
  return Walk{getbuf, avail, c, depth};
}

// The plain update, out of line: inlined beside the two updates along a way
// in the decode loop, a third copy made the 32-bit decode 3-4 % slower.
[[gnu::noinline, gnu::cold]] inline void UpdateOutOfLine(const TreeTables& tree, int s,
                                                         TreeIndex& index) {
  Update(tree, s, index);
}

// The exact path (part 5), from pair c on: a checked take per level, then
// the plain update.
template <class Io>
[[gnu::always_inline]] inline int DecodeCharExact(BitReader<Io>& bits, const TreeTables& tree,
                                                  TreeIndex& index, unsigned c) {
  while (c < static_cast<unsigned>(T)) c = static_cast<unsigned>(tree.son[c + bits.GetBit()]);
  const int symbol = static_cast<int>(c) - T;
  UpdateOutOfLine(tree, symbol, index);
  return symbol;
}

// The fast path (part 5), while the input has not run out: the symbol,
// counted; the exact path from the node reached when the input runs out
// within the code.
template <class Io>
[[gnu::always_inline]] inline int DecodeCharFast(BitReader<Io>& bits, const TreeTables& tree,
                                                 TreeIndex& index) {
  const std::int16_t* const son = tree.son;
  std::int16_t path[kMaxDepth];
  Walk w{bits.getbuf, bits.avail, static_cast<unsigned>(son[R]), 0};
  if (w.avail >= static_cast<unsigned>(kIndexBits)) [[likely]] {
    const unsigned entry = index.Entry(w.getbuf >> (32 - kIndexBits));
    const unsigned length = entry >> kIndexLengthShift & 15u;
    const int node = static_cast<int>(entry & kIndexValueMask);
    w.getbuf <<= length;
    w.avail -= length;
    if ((entry & kIndexLeaf) != 0) [[likely]] {
      bits.getbuf = w.getbuf;
      bits.avail = w.avail;
      if (w.avail < 8) bits.TopUp(8, 0);  // the fetch a take of the last 8 held bits made
      const auto leaf = static_cast<unsigned>(son[node]);
      UpdateAlongPath(tree, static_cast<int>(leaf) - T, node, index.Way(node),
                      static_cast<int>(length), index);
      return static_cast<int>(leaf) - T;
    }
    CopyWay(path, index.Way(node));
    path[kIndexBits - 1] = static_cast<std::int16_t>(node);
    w.c = static_cast<unsigned>(son[node]);
    w.depth = kIndexBits;
  }
  for (;;) {
    w = WalkHeldBits(son, w, path);
    bits.getbuf = w.getbuf;
    bits.avail = w.avail;
    if (w.c >= static_cast<unsigned>(T)) {
      if (w.avail < 8) bits.TopUp(8, 0);  // the fetch a take of the last 8 held bits made
      break;
    }
    // Out of held bits: the fetches the takes so far and the next one made.
    bits.TopUp(9, 0);
    if (bits.fill != 0) [[unlikely]]
      return DecodeCharExact(bits, tree, index, w.c);  // the hand-over
    w.getbuf = bits.getbuf;
    w.avail = bits.avail;
  }
  UpdateAlongPath(tree, static_cast<int>(w.c) - T, path[w.depth - 1], path, w.depth, index);
  return static_cast<int>(w.c) - T;
}

// Reads one symbol (0..313) with the tree as the symbols before it shaped
// it, then counts it in the tree: the fast path, and the exact one once the
// input has run out (the hand-over, part 5).
template <class Io>
[[gnu::always_inline]] inline int DecodeChar(BitReader<Io>& bits, const TreeTables& tree,
                                             TreeIndex& index) {
  if (bits.fill == 0) [[likely]]
    return DecodeCharFast(bits, tree, index);
  return DecodeCharExact(bits, tree, index, static_cast<unsigned>(tree.son[R]));
}

// Reads one match position (0..4095): the prefix code of its upper 6 bits,
// then its lower 6 bits.
template <class Io>
[[gnu::always_inline]] inline unsigned DecodePosition(BitReader<Io>& bits) {
  // The first 8 bits hold the prefix and the first 8 - d_len of the lower
  // bits; the rest of them, 1..6, follow.
  constexpr unsigned kLowMask = (1u << kPositionLowBits) - 1;
  const unsigned b = bits.GetByte();
  const unsigned u = d_code[b];
  const unsigned extra =
      d_len[b] - static_cast<unsigned>(kLongestPositionPrefix - kPositionLowBits);
  const unsigned i = (b << extra) | bits.GetBits(extra);
  return (u << kPositionLowBits) | (i & kLowMask);
}

// A match whose source lies kCopyGroup or more bytes behind its destination
// is copied kCopyGroup bytes at a time: one load and two stores (ring and
// room) per group instead of per byte. Its last group may store up to
// kCopyGroup - 1 = kRoomScratch bytes past the match, in the ring (saved and
// put back) and in the room (its scratch).
inline constexpr unsigned kCopyGroup = kRoomScratch + 1;
// The ring's stores past a match that ends at N stay in text_buf.
static_assert(N + static_cast<int>(kCopyGroup) <= kTextBufEntries);

// Copies the `length` bytes of a match from ring position `source` to ring
// position r and hands them out, each byte read only after the one before it
// was stored (so a match that overlaps its own output repeats it); answers
// the ring position after it. Into a room when neither end wraps and the
// policy answers one; otherwise a byte at a time through Write.
template <class Io>
inline unsigned CopyMatch(Io& io, std::uint8_t* text_buf, unsigned r, unsigned source,
                          unsigned length) {
  if (source + length <= static_cast<unsigned>(N) && r + length <= static_cast<unsigned>(N))
      [[likely]] {
    std::uint8_t* const out = io.Room(length);
    if (out != nullptr) {
      std::uint8_t* const to = text_buf + r;
      const std::uint8_t* const from = text_buf + source;
      if (r - source >= kCopyGroup) {
        // The source lies a group or more behind (or anywhere ahead): a
        // group at a time, each read after the one before it was stored, is
        // the same.
        std::uint8_t after[kCopyGroup];
        std::memcpy(after, to + length, sizeof after);
        for (unsigned k = 0; k < length; k += kCopyGroup) {
          std::uint64_t group;
          static_assert(sizeof group == kCopyGroup);
          std::memcpy(&group, from + k, sizeof group);
          std::memcpy(to + k, &group, sizeof group);
          std::memcpy(out + k, &group, sizeof group);
        }
        std::memcpy(to + length, after, sizeof after);
      } else {
        for (unsigned k = 0; k < length; ++k) {
          const std::uint8_t byte = from[k];
          to[k] = byte;
          out[k] = byte;
        }
      }
      io.Wrote(length);
      return (r + length) & (N - 1);
    }
  }
  for (unsigned k = 0; k < length; ++k) {
    text_buf[r] = text_buf[source];
    io.Write(&text_buf[r]);
    r = (r + 1) & (N - 1);
    source = (source + 1) & (N - 1);
  }
  return r;
}

// The items of the stream, until at least `size` bytes went out, over the
// tables (obtained) and the policy described at the top; syncs the policy
// when it ends, by return or by an error the decoder raises. It holds no
// handler and nothing to clean up: in the 32-bit build a landing pad in the
// decode loop makes GCC keep a frame pointer, one of the seven registers.
template <class Io>
[[gnu::noinline]] void DecodeItems(std::int32_t size, Io io, const Tables tables) {
  std::uint8_t* const text_buf = tables.text_buf;
  StartHuff(tables.tree);
  TreeIndex index(tables.tree);
  index.Rebuilt();
  // Spaces everywhere, not only in 0..kRingFill-1: a damaged stream that
  // copies from positions not yet written then reads spaces, never memory
  // that holds nothing defined.
  std::memset(text_buf, ' ', kTextBufEntries);

  BitReader<Io> bits{io};
  unsigned r = kRingFill;
  std::int32_t count = 0;
  while (count < size) {
    const int c = DecodeChar(bits, tables.tree, index);
    if (c < 256) {
      text_buf[r] = static_cast<std::uint8_t>(c);
      io.Write(&text_buf[r]);
      r = (r + 1) & (N - 1);
      ++count;
      continue;
    }
    const unsigned p = DecodePosition(bits);
    const auto length = static_cast<unsigned>(MatchLength(c));
    if (length > static_cast<std::uint32_t>(size - count)) [[unlikely]] {
      io.Sync();
      Fail(lzh_messages::kMatchPastEnd);
    }
    count += static_cast<std::int32_t>(length);
    r = CopyMatch(io, text_buf, r, (r - p - 1) & (N - 1), length);
  }
  io.Sync();
}

// The whole decode: the tables, the items, the tables given back, by return
// or by error.
template <class Io>
void Decode(std::int32_t size, Io io) {
  const Tables tables = AllocTables();
  try {
    DecodeItems(size, io, tables);
  } catch (...) {
    FreeTables();  // an error here takes the place of the pending one
    throw;
  }
  FreeTables();
}

}  // namespace decode_detail

// The policy of LzhDecode: the callbacks, given at run time; it offers no
// room, so every byte is one call.
struct CallbackIo {
  ReadProc read;
  WriteProc write;
  bool Read(std::uint8_t& byte) const {
    std::uint16_t delivered = 0;
    read(&byte, 1, delivered);
    return delivered == 1;
  }
  void Write(const std::uint8_t* byte) const {
    std::uint16_t written = 0;
    write(byte, 1, written);
  }
  static std::uint8_t* Room(unsigned) { return nullptr; }
  static void Wrote(unsigned) {}
  static void Sync() {}
};

// The same policy with the callbacks known at compile time, so that the
// decoder can inline them (benchmarks, tests, fuzzers). A policy that also
// answers rooms derives from it and hides Room and Wrote.
template <ReadProc ReadFn, WriteProc WriteFn>
struct StaticCallbackIo {
  static bool Read(std::uint8_t& byte) {
    std::uint16_t delivered = 0;
    ReadFn(&byte, 1, delivered);
    return delivered == 1;
  }
  static void Write(const std::uint8_t* byte) {
    std::uint16_t written = 0;
    WriteFn(byte, 1, written);
  }
  static std::uint8_t* Room(unsigned) { return nullptr; }
  static void Wrote(unsigned) {}
  static void Sync() {}
};

}  // namespace lzh

// Decodes `uncompressed_size` bytes over the policy `io` (see the top of this
// file); otherwise exactly as LzhDecode, errors included.
template <class Io>
void LzhDecodeWith(std::int32_t uncompressed_size, Io io) {
  lzh::decode_detail::Decode(uncompressed_size, io);
}
