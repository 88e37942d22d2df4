// The LZH decoder as a template over its callbacks.
//
// LzhDecode (lzh/lzh.h) is the public entry and takes the callbacks at run
// time. A caller whose callbacks are known at compile time can call
// LzhDecodeWith<Read, Write>(size) instead: it behaves identically (same
// bytes, same number and order of callback calls, same errors), but the
// compiler sees the callbacks and inlines them, which saves two indirect
// calls per byte. Both are instantiations of lzh::decode_detail::Decode.
//
// Relies on: the shared tree (lzh/tree.h) for StartHuff and the updates, and on
// lzh_decode.cpp for the tables, which are obtained and given back there.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lzh/lzh.h"
#include "lzh/tree.h"

namespace lzh {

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

// d_code[b] and d_len[b]: for the first 8 bits b of a position code, the
// upper 6 bits u of the position and the length of u's code. The code gives
// u = 0 3 bits, 1..3 4 bits, 4..11 5 bits, 12..23 6 bits, 24..47 7 bits and
// 48..63 8 bits, canonically: in increasing order of u, each code word is the
// one before plus 1, with 0 bits appended where the length grows.
struct PositionTables {
  std::array<std::uint8_t, 256> d_code;
  std::array<std::uint8_t, 256> d_len;
};
constexpr PositionTables MakePositionTables() {
  // Number of values of u per code length 3..8.
  constexpr int kCodesOfLength[] = {1, 3, 8, 12, 24, 16};
  PositionTables t{};
  int b = 0;
  int u = 0;
  for (int len = 3; len <= 8; ++len) {
    const int bytes_per_code = 1 << (8 - len);
    for (int n = 0; n < kCodesOfLength[len - 3]; ++n, ++u) {
      for (int k = 0; k < bytes_per_code; ++k, ++b) {
        t.d_code[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(u);
        t.d_len[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(len);
      }
    }
  }
  return t;
}
inline constexpr PositionTables kPositionTables = MakePositionTables();
inline constexpr const std::array<std::uint8_t, 256>& d_code = kPositionTables.d_code;
inline constexpr const std::array<std::uint8_t, 256>& d_len = kPositionTables.d_len;
static_assert(d_code[0x00] == 0 && d_len[0x00] == 3);
static_assert(d_code[0x20] == 1 && d_len[0x4F] == 4 && d_code[0x4F] == 3);
static_assert(d_code[0x50] == 4 && d_len[0x50] == 5);
static_assert(d_code[0x90] == 12 && d_code[0xC0] == 24 && d_code[0xF0] == 48);
static_assert(d_code[0xFF] == 63 && d_len[0xFF] == 8);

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
      throw ElzhException(lzh_messages::kEndsTooEarly);
    }
  }

  // The next bit.
  unsigned GetBit() {
    if (avail <= 8) TopUp(9, 1);
    const unsigned bit = getbuf >> 31;
    getbuf <<= 1;
    --avail;
    return bit;
  }

  // The next 8 bits, the first as the most significant.
  unsigned GetByte() {
    if (avail <= 8) TopUp(9, 8);
    const unsigned byte = getbuf >> 24;
    getbuf <<= 8;
    avail -= 8;
    return byte;
  }

  // The next n bits (1..8), exactly as n calls of GetBit would fetch and
  // return them: n single takes fetch until n + 8 bits are held.
  unsigned GetBits(unsigned n) {
    if (avail < n + 8) TopUp(n + 8, n);
    const unsigned bits = getbuf >> (32 - n);
    getbuf <<= n;
    avail -= n;
    return bits;
  }
};

// The deepest a leaf can lie: weights along a root-to-leaf path at least
// double every two levels (a node's grandparent weighs at least the node, its
// sibling and the sibling of its parent, which lies after the node), and the
// root stays at or below MAX_FREQ = 2^15, so no path has more than 31 nodes
// below the root.
inline constexpr int kMaxDepth = 32;

// Reads one symbol (0..313) with the tree as the symbols before it shaped
// it, then counts it in the tree. The nodes passed on the way down are kept,
// so the update need not find them again through prnt.
//
// The walk takes its bits from those already held, with no fetch inside
// the loop: fetches are calls into the ReadProc, and a call in the hot loop
// costs registers. That still fetches exactly as single takes would. With H
// bits held at the start (8 or more, after the first symbol) and b taken,
// single takes fetch one byte when the count falls to 8, so once when
// b >= H - 7, and a second time only when the walk needs more than the H
// held bits. Between fetches no byte goes out and no held bit can fail a
// check (all came from delivered bytes while fill is 0), so the fetches can
// wait: when the held bits run out, fetch by the rule (two bytes), and after
// the leaf, one byte if fewer than 8 bits are left. Once the input has run
// out (fill != 0), the rest goes one exactly checked take at a time.
// The walk over held bits, on its own (inlined: its loop is short enough
// to keep its values in registers next to the decode's). Starts at pair c
// with `depth` nodes already in `path`; stops at a leaf (c >= T) or when no
// held bit is left.
struct Walk {
  std::uint32_t getbuf;
  std::uint32_t avail;
  std::uint32_t c;
  std::int32_t depth;
};
[[gnu::always_inline]] inline Walk WalkHeldBits(const std::int16_t* son, Walk w, std::int16_t* path) {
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
      if (--avail == 0) [[unlikely]] break;
    }
    if (c >= static_cast<unsigned>(T)) --avail;
  }
  return Walk{getbuf, avail, c, depth};
}

template <class Io>
inline int DecodeChar(BitReader<Io>& bits, const TreeTables& tree) {
  const std::int16_t* const son = tree.son;
  std::int16_t path[kMaxDepth];
  Walk w{bits.getbuf, bits.avail, static_cast<unsigned>(son[R]), 0};
  if (bits.fill == 0) [[likely]] {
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
      if (bits.fill != 0) [[unlikely]] break;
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
  UpdateAlongPath(tree, symbol, path, depth);
  return symbol;
}

// Reads one match position (0..4095): the prefix code of its upper 6 bits,
// then its lower 6 bits.
template <class Io>
inline unsigned DecodePosition(BitReader<Io>& bits) {
  const unsigned b = bits.GetByte();
  const unsigned u = d_code[b];
  const unsigned extra = d_len[b] - 2u;  // the lower bits not yet read, 1..6
  const unsigned i = (b << extra) | bits.GetBits(extra);
  return (u << 6) | (i & 0x3Fu);
}

// The whole decode: tables, initial tree and ring, then items until at
// least `size` bytes went out. `Io` provides Read(byte&) -> bool (true when
// ReadProc delivered exactly one byte), Write(const uint8_t*), Room(n) and
// Sync(). Room(n) answers where the next n output bytes may be stored
// directly, for an Io whose n following Write calls would do nothing else,
// or nullptr (then the bytes go through Write); the caller stores m <= n of
// them (bytes after the m-th are scratch) and calls Wrote(m). Sync() is called once when the decode ends, by return or
// by error, before the tables go back (for an Io that keeps its callers'
// state in registers).
template <class Io>
void Decode(std::int32_t size, Io io) {
  const Tables tables = AllocTables();
  try {
    std::uint8_t* const text_buf = tables.text_buf;
    StartHuff(tables.tree);
    // Spaces everywhere, not only in 0..RingFill-1: a damaged stream that
    // copies from positions not yet written then reads spaces, never
    // memory that holds nothing defined.
    std::memset(text_buf, ' ', kTextBufEntries);

    BitReader<Io> bits{io};
    unsigned r = RingFill;
    std::int32_t count = 0;
    while (count < size) {
      const int c = DecodeChar(bits, tables.tree);
      if (c < 256) {
        text_buf[r] = static_cast<std::uint8_t>(c);
        io.Write(&text_buf[r]);
        r = (r + 1) & (N - 1);
        ++count;
        continue;
      }
      const unsigned p = DecodePosition(bits);
      const unsigned length = static_cast<unsigned>(c - 256 + THRESHOLD + 1);
      if (length > static_cast<std::uint32_t>(size - count)) [[unlikely]] {
        throw ElzhException(lzh_messages::kMatchPastEnd);
      }
      unsigned source = (r - p - 1) & (N - 1);
      count += static_cast<std::int32_t>(length);
      if (source + length <= static_cast<unsigned>(N) && r + length <= static_cast<unsigned>(N)) [[likely]] {
        // Neither end wraps: no masking per byte. Bytes go one at a time,
        // each read after the one before it was stored, so a match that
        // overlaps its own output repeats it.
        const unsigned end = r + length;
        std::uint8_t* out;
        if (r - source >= 8u && (out = io.Room(length + 7)) != nullptr) {
          // The source lies 8 or more bytes behind (or anywhere ahead): 8
          // bytes at a time, each group read after the one before it was
          // stored, is the same. The last group may store up to 7 bytes
          // past the end, in the ring (put back afterwards) and in the room.
          std::uint8_t* const to = text_buf + r;
          const std::uint8_t* const from = text_buf + source;
          std::uint8_t after[8];
          std::memcpy(after, text_buf + end, sizeof after);
          for (unsigned k = 0; k < length; k += 8) {
            std::uint64_t group;
            std::memcpy(&group, from + k, sizeof group);
            std::memcpy(to + k, &group, sizeof group);
            std::memcpy(out + k, &group, sizeof group);
          }
          std::memcpy(text_buf + end, after, sizeof after);
          io.Wrote(length);
          r = end;
        } else if ((out = io.Room(length)) != nullptr) {
          std::uint8_t* const to = text_buf + r;
          const std::uint8_t* const from = text_buf + source;
          for (unsigned k = 0; k < length; ++k) {
            const std::uint8_t byte = from[k];
            to[k] = byte;
            out[k] = byte;
          }
          io.Wrote(length);
          r = end;
        } else {
          for (; r != end; ++r, ++source) {
            text_buf[r] = text_buf[source];
            io.Write(&text_buf[r]);
          }
        }
        r &= N - 1;
      } else {
        for (unsigned k = 0; k < length; ++k) {
          text_buf[r] = text_buf[source];
          io.Write(&text_buf[r]);
          r = (r + 1) & (N - 1);
          source = (source + 1) & (N - 1);
        }
      }
    }
  } catch (...) {
    io.Sync();
    FreeTables();  // an error here takes the place of the pending one
    throw;
  }
  io.Sync();
  FreeTables();
}

// Callbacks given at run time (the public LzhDecode).
struct RuntimeIo {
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
  void Sync() const {}
};

// Callbacks known at compile time.
template <ReadProc ReadFn, WriteProc WriteFn>
struct FixedIo {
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

}  // namespace decode_detail
}  // namespace lzh

// LzhDecode with callbacks fixed at compile time; see the top of this file.
template <ReadProc Read, WriteProc Write>
void LzhDecodeWith(std::int32_t uncompressed_size) {
  lzh::decode_detail::Decode(uncompressed_size, lzh::decode_detail::FixedIo<Read, Write>{});
}
