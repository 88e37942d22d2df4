// Test helper: builds LZH bit streams from a list of items (literals and
// matches), coding symbols with the shared tree and positions with a
// canonical code built here from its code lengths, and expands items into
// the bytes they stand for with a plain ring of its own. Streams can be made
// that no encoder would choose: a match at distance 4096, a stream cut short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lzh/lzh.h"
#include "lzh/tree.h"

namespace lzh_test {

// A literal (symbol < 256, distance 0) or a match (symbol 256..313, length
// symbol - 253, distance 1..4096).
struct Item {
  int symbol;
  unsigned distance;
};
inline Item Literal(std::uint8_t byte) { return Item{byte, 0}; }
inline Item Match(unsigned length, unsigned distance) {
  return Item{static_cast<int>(length) + 256 - lzh::THRESHOLD - 1, distance};
}

// A tree of its own, in vectors.
struct OwnTree {
  std::vector<std::uint16_t> freq = std::vector<std::uint16_t>(lzh::kFreqEntries);
  std::vector<std::int16_t> prnt = std::vector<std::int16_t>(lzh::kPrntEntries);
  std::vector<std::int16_t> son = std::vector<std::int16_t>(lzh::kSonEntries);
  lzh::TreeTables Tables() { return lzh::TreeTables{freq.data(), prnt.data(), son.data()}; }
  OwnTree() { lzh::StartHuff(Tables()); }
  bool operator==(const OwnTree& o) const {
    return freq == o.freq && prnt == o.prnt && son == o.son;
  }
};

// The code of symbol s in `tree`, first bit first: the path from the root,
// 0 for a first child and 1 for a second.
inline std::vector<int> CodeOf(const OwnTree& tree, int s) {
  std::vector<int> reversed;
  for (int node = tree.prnt[static_cast<std::size_t>(lzh::T + s)]; node != lzh::R;
       node = tree.prnt[static_cast<std::size_t>(node)]) {
    reversed.push_back(node & 1);
  }
  return std::vector<int>(reversed.rbegin(), reversed.rend());
}

// Code length of the upper 6 bits u of a position.
inline int PositionCodeLength(unsigned u) {
  if (u < 1) return 3;
  if (u < 4) return 4;
  if (u < 12) return 5;
  if (u < 24) return 6;
  if (u < 48) return 7;
  return 8;
}
// The canonical code word of u: each one the one before plus 1, with 0
// bits appended where the length grows.
inline unsigned PositionCodeWord(unsigned u) {
  unsigned code = 0;
  for (unsigned v = 1; v <= u; ++v) {
    code = (code + 1) << (PositionCodeLength(v) - PositionCodeLength(v - 1));
  }
  return code;
}

class StreamBuilder {
 public:
  void Add(const Item& item) {
    for (int bit : CodeOf(tree_, item.symbol)) PutBit(bit);
    lzh::Update(tree_.Tables(), item.symbol);
    if (item.symbol >= 256) {
      const unsigned p = item.distance - 1;
      const unsigned u = p >> 6;
      byte_take_bits_.push_back(bit_count_);
      PutBits(PositionCodeWord(u), PositionCodeLength(u));
      PutBits(p & 0x3F, 6);
    }
    item_end_bits_.push_back(bit_count_);
  }
  void Add(const std::vector<Item>& items) {
    for (const Item& item : items) Add(item);
  }
  void PutBits(unsigned value, int n) {
    for (int i = n - 1; i >= 0; --i) PutBit(static_cast<int>((value >> i) & 1));
  }
  void PutBit(int bit) {
    if (bit_count_ % 8 == 0) bytes_.push_back(0);
    if (bit) bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | (0x80 >> (bit_count_ % 8)));
    ++bit_count_;
  }
  // The stream, its last byte completed with 0 bits.
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
  // For each item, the number of stream bits up to its end.
  const std::vector<std::size_t>& ItemEndBits() const { return item_end_bits_; }
  // The bits at which the decoder takes 8 bits at once: the start of each
  // position code. Every other bit is taken on its own.
  const std::vector<std::size_t>& ByteTakeBits() const { return byte_take_bits_; }

 private:
  OwnTree tree_;
  std::vector<std::uint8_t> bytes_;
  std::size_t bit_count_ = 0;
  std::vector<std::size_t> item_end_bits_;
  std::vector<std::size_t> byte_take_bits_;
};

inline std::vector<std::uint8_t> Encode(const std::vector<Item>& items) {
  StreamBuilder builder;
  builder.Add(items);
  return builder.Bytes();
}

// The bytes the items stand for: a ring of 4096 spaces, writing from 4036.
inline std::vector<std::uint8_t> Expand(const std::vector<Item>& items) {
  std::vector<std::uint8_t> ring(lzh::N, ' ');
  std::vector<std::uint8_t> out;
  std::size_t r = lzh::N - lzh::F;
  auto put = [&](std::uint8_t b) {
    out.push_back(b);
    ring[r] = b;
    r = (r + 1) % lzh::N;
  };
  for (const Item& item : items) {
    if (item.symbol < 256) {
      put(static_cast<std::uint8_t>(item.symbol));
    } else {
      const int length = item.symbol - 253;
      for (int k = 0; k < length; ++k) put(ring[(r + lzh::N - item.distance) % lzh::N]);
    }
  }
  return out;
}

// Deterministic pseudo-random numbers (xorshift), so failures repeat.
class Random {
 public:
  explicit Random(std::uint32_t seed) : state_(seed ? seed : 1) {}
  std::uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  unsigned Below(unsigned n) { return Next() % n; }

 private:
  std::uint32_t state_;
};

// A well-formed random item list: skewed literals, matches of every length
// and distance, never copying from ring positions not yet written.
inline std::vector<Item> RandomItems(std::uint32_t seed, std::size_t count) {
  Random random(seed);
  std::vector<Item> items;
  std::size_t produced = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (random.Below(3) != 0) {
      // Small byte values much more often than large ones.
      const unsigned a = random.Below(256);
      const unsigned b = random.Below(256);
      items.push_back(Literal(static_cast<std::uint8_t>(a < b ? a : b)));
      ++produced;
    } else {
      const unsigned length = 3 + random.Below(lzh::F - 2);
      std::size_t limit = produced + (lzh::N - lzh::F);
      if (limit > lzh::N) limit = lzh::N;
      const unsigned far = 1 + random.Below(static_cast<unsigned>(limit));
      const unsigned near = 1 + random.Below(8);
      const unsigned distance = random.Below(2) ? near : far;
      items.push_back(Match(length, distance < limit ? distance : static_cast<unsigned>(limit)));
      produced += length;
    }
  }
  return items;
}

}  // namespace lzh_test
