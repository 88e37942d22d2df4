// The LZH decoder: one routine over an I/O policy, LzhDecodeWith(size, io).
//
// LzhDecode (lzh/lzh.h) is this routine over its two callbacks (CallbackIo
// below); the file decompressor (compress/) runs it over its own buffers, so
// that the one-byte traffic costs a few inlined instructions instead of two
// calls through pointers per byte. Every policy sees the same traffic: the
// same bytes, and the same number and order of reads and writes.
//
// The I/O policy. LzhDecodeWith takes `io` by value and calls, in the order
// of the stream:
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
//
// Relies on: the shared tree (lzh/tree.h) for StartHuff and the updates, the
// index of its upper levels (lzh/tree_index.h), the position code
// (lzh/position_code.h), and lzh_decode.cpp for the tables, which are
// obtained and given back there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lzh/lzh.h"
#include "lzh/position_code.h"
#include "lzh/tree.h"
#include "lzh/tree_index.h"

namespace lzh {

// Bytes behind a room (see Room above) that the decoder may overwrite: the
// overrun of a match copied in groups (CopyMatch).
inline constexpr unsigned kRoomScratch = 7;

// Where the decoder's tables come from and go back to; the C heap unless
// replaced. `give_back` answers false when a block can't be given back.
struct TableMemory {
  void* (*obtain)(std::size_t bytes);
  bool (*give_back)(void* block);
};
// Replaces the source of the tables (for tests that provoke failures) and
// answers the previous one. Not to be called while a decode runs.
TableMemory SetTableMemory(const TableMemory& memory);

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

// The bit input of one decode.
//
// The stream is read MSB first, one byte per ReadProc call. The refill rule
// is part of what callers observe (the number of ReadProc calls, and where
// they fall between WriteProc calls): before every single-bit or 8-bit take,
// while fewer than 9 bits are held, one byte is fetched. So the decoder is
// always 9 to 16 bits ahead after a fetch and asks for exactly one byte more
// than a well-formed stream holds.
//
// Invariants, between takes:
//   getbuf   the bits held, the next one at bit 31; every bit below the
//            held ones is 0;
//   avail    the number of held bits that came from delivered bytes,
//            always the first ones;
//   fill     the number of held bits after them that stand for bytes
//            ReadProc did not deliver (zeros); 0 until the input runs out;
//   avail + fill  the number of bits held, 0..16, which the refill rule counts.
// While fill is 0, avail >= 9 means a take needs no fetch, and the one test
// `avail <= threshold` per take covers both fetching and, once fill is not
// 0 (then avail <= 8 always holds), the check that no filler bit is used.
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

// The walk over held bits, on its own (inlined: its loop is short enough to
// keep its values in registers next to the decode's). Starts at pair c with
// `depth` nodes already in `path`; stops at a leaf (c >= T) or when no held
// bit is left.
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

// Reads one symbol (0..313) with the tree as the symbols before it shaped
// it, then counts it in the tree (UpdateAlongPath, over the nodes passed on
// the way down, which keeps `index` in step).
//
// With 8 or more held bits (always, but at the very start and once the
// input has run out), the index gives the leaf of a code of up to 8 bits at
// once, or the node its first 8 bits lead to, with the way there; the walk
// goes on from there a bit at a time. Either way the bits come from those
// already held, with no fetch in between: fetches are calls into the
// ReadProc, and a call in the hot loop costs registers. That still fetches
// exactly as single takes would. With H bits held at the start (8 or more,
// after the first symbol) and b taken, single takes fetch one byte when the
// count falls to 8, so once when b >= H - 7, and a second time only when the
// walk needs more than the H held bits. Between fetches no byte goes out and
// no held bit can fail a check (all came from delivered bytes while fill is
// 0), so the fetches can wait: when the held bits run out, fetch by the rule
// (two bytes), and after the leaf, one byte if fewer than 8 bits are left.
// Once the input has run out (fill != 0), the rest goes one exactly checked
// take at a time.
template <class Io>
[[gnu::always_inline]] inline int DecodeChar(BitReader<Io>& bits, const TreeTables& tree,
                                             TreeIndex& index) {
  const std::int16_t* const son = tree.son;
  std::int16_t path[kMaxDepth];
  Walk w{bits.getbuf, bits.avail, static_cast<unsigned>(son[R]), 0};
  if (bits.fill == 0) [[likely]] {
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
        const int symbol = son[node] - T;
        UpdateAlongPath(tree, symbol, node, index.PathTo(node), static_cast<int>(length), index);
        return symbol;
      }
      CopyWay(path, index.PathTo(node));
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
      // Out of held bits: the fetches the takes so far and the next one
      // made, then on as before, or exactly if the input ran out.
      bits.TopUp(9, 0);
      w.getbuf = bits.getbuf;
      w.avail = bits.avail;
      if (bits.fill != 0) [[unlikely]]
        break;
    }
  }
  unsigned c = w.c;
  int depth = w.depth;
  while (c < static_cast<unsigned>(T)) {
    c += bits.GetBit();
    path[depth++] = static_cast<std::int16_t>(c);
    c = static_cast<unsigned>(son[c]);
  }
  const int symbol = static_cast<int>(c) - T;
  UpdateAlongPath(tree, symbol, path[depth - 1], path, depth, index);
  return symbol;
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
  // Spaces everywhere, not only in 0..RingFill-1: a damaged stream that
  // copies from positions not yet written then reads spaces, never memory
  // that holds nothing defined.
  std::memset(text_buf, ' ', kTextBufEntries);

  BitReader<Io> bits{io};
  unsigned r = RingFill;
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
