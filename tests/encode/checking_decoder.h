// A small, plain decoder of the LZH bit stream for the encoder's tests, built
// on the shared tree (lzh/tree.h) and the position code as the format defines
// it, written independently of the encoder's coder.
//
// It is stricter than the real decoder: it records which ring slots have been
// written and reports any match that copies from a slot of 4036..4095 before
// it was written, any match that runs past the size, and a stream that is
// shorter than the bits it needs (the real decoder would read zeros there).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lzh/lzh.h"
#include "lzh/tree.h"

namespace lzh_test {

struct CheckedDecode {
  std::vector<std::uint8_t> output;
  std::string fault;            // empty when the stream is well-formed
  std::uint64_t bits_used = 0;  // bits the items took
  std::uint64_t matches = 0;
  std::uint64_t literals = 0;
  std::uint64_t max_distance_seen = 0;
};

inline CheckedDecode CheckingDecode(const std::vector<std::uint8_t>& stream, std::uint32_t size) {
  CheckedDecode result;
  std::vector<std::uint16_t> freq(lzh::kFreqEntries);
  std::vector<std::int16_t> prnt(lzh::kPrntEntries);
  std::vector<std::int16_t> son(lzh::kSonEntries);
  const lzh::TreeTables tree{freq.data(), prnt.data(), son.data()};
  lzh::StartHuff(tree);

  std::uint64_t bit = 0;
  const std::uint64_t total_bits = std::uint64_t{stream.size()} * 8;
  auto get_bit = [&]() -> unsigned {
    if (bit >= total_bits) {
      if (result.fault.empty()) result.fault = "stream too short";
      ++bit;
      return 0;
    }
    const unsigned b = (stream[bit >> 3] >> (7 - (bit & 7))) & 1u;
    ++bit;
    return b;
  };

  std::vector<std::uint8_t> ring(lzh::N, ' ');
  std::vector<bool> written(lzh::N, false);
  for (int i = 0; i < lzh::kRingFill; ++i) written[static_cast<std::size_t>(i)] = true;
  unsigned r = lzh::kRingFill;
  result.output.reserve(size);
  auto put = [&](std::uint8_t b) {
    result.output.push_back(b);
    ring[r] = b;
    written[r] = true;
    r = (r + 1) & (lzh::N - 1);
  };

  while (result.output.size() < size && result.fault.empty()) {
    int c = son[lzh::R];
    while (c < lzh::T) c = son[static_cast<std::size_t>(c) + get_bit()];
    const int symbol = c - lzh::T;
    lzh::Update(tree, symbol);
    if (symbol < 256) {
      ++result.literals;
      put(static_cast<std::uint8_t>(symbol));
      continue;
    }
    // Position: a canonical code for the upper 6 bits (lengths 3..8 by
    // range of u), then the lower 6 bits.
    unsigned code = 0;
    int length = 0;
    unsigned u = 0;
    for (;;) {
      code = code * 2 + get_bit();
      ++length;
      // First code word of each length and the u it starts at.
      static const unsigned kFirstCode[9] = {0,       0,        0,         0b000,     0b0010,
                                             0b01010, 0b100100, 0b1100000, 0b11110000};
      static const unsigned kFirstU[9] = {0, 0, 0, 0, 1, 4, 12, 24, 48};
      static const unsigned kCount[9] = {0, 0, 0, 1, 3, 8, 12, 24, 16};
      if (length >= 3 && code >= kFirstCode[length] && code < kFirstCode[length] + kCount[length]) {
        u = kFirstU[length] + (code - kFirstCode[length]);
        break;
      }
      if (length == 8) {
        result.fault = "bad position code";
        break;
      }
    }
    unsigned low = 0;
    for (int k = 0; k < 6; ++k) low = low * 2 + get_bit();
    const unsigned p = u * 64 + low;
    const int match_length = symbol - 253;
    ++result.matches;
    if (p + 1 > result.max_distance_seen) result.max_distance_seen = p + 1;
    if (result.output.size() + static_cast<std::size_t>(match_length) > size) {
      if (result.fault.empty()) result.fault = "match runs past the size";
    }
    const unsigned source = (r - p - 1) & (lzh::N - 1);
    for (int k = 0; k < match_length; ++k) {
      const unsigned from = (source + static_cast<unsigned>(k)) & (lzh::N - 1);
      if (!written[from] && result.fault.empty()) {
        result.fault = "match copies from unwritten ring slot " + std::to_string(from);
      }
      put(ring[from]);
    }
  }
  result.bits_used = bit;
  if (result.fault.empty() && (bit + 7) / 8 != stream.size()) {
    result.fault = "stream has " + std::to_string(stream.size()) + " bytes, items need " +
                   std::to_string((bit + 7) / 8);
  }
  return result;
}

}  // namespace lzh_test
