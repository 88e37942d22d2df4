// The position code of a match, written once for the decoder and the encoder.
//
// A match position p (0..4095) goes out as a prefix code for its upper 6 bits
// u = p >> 6, then its lower 6 bits as they stand, most significant first.
// The prefix code is fixed and canonical: in increasing order of u, each code
// word is the one before plus 1, with 0 bits appended where the length grows.
// So the whole code follows from how many values of u get each length; the
// encoder sends kPositionPrefixes[u], the decoder looks u and the length up
// by the first 8 bits of a code (d_code, d_len), and both tables are made
// here from kCodesOfLength.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace lzh {

inline constexpr int kPositionLowBits = 6;       // sent as they stand
inline constexpr int kPositionUpperValues = 64;  // values of u
inline constexpr int kShortestPositionPrefix = 3;
inline constexpr int kLongestPositionPrefix = 8;  // so 8 bits always hold the prefix
// Values of u with a prefix of 3, 4, 5, 6, 7 and 8 bits, in increasing order of u.
inline constexpr int kCodesOfLength[] = {1, 3, 8, 12, 24, 16};

// The prefix of one value of u: its length in bits and the code word,
// right-aligned.
struct PositionPrefix {
  std::uint8_t length;
  std::uint8_t code;
};

constexpr std::array<PositionPrefix, kPositionUpperValues> MakePositionPrefixes() {
  std::array<PositionPrefix, kPositionUpperValues> prefixes{};
  unsigned code = 0;
  int u = 0;
  for (int length = kShortestPositionPrefix; length <= kLongestPositionPrefix; ++length) {
    for (int n = 0; n < kCodesOfLength[length - kShortestPositionPrefix]; ++n, ++u, ++code) {
      prefixes[static_cast<std::size_t>(u)] =
          PositionPrefix{static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(code)};
    }
    code <<= 1;  // the next length: 0 appended to the word after the last one
  }
  return prefixes;
}
inline constexpr std::array<PositionPrefix, kPositionUpperValues> kPositionPrefixes =
    MakePositionPrefixes();

// d_code[b] and d_len[b]: for the first 8 bits b of a position code, the
// value u whose prefix they begin with and that prefix's length.
struct PositionTables {
  std::array<std::uint8_t, 256> d_code;
  std::array<std::uint8_t, 256> d_len;
};
constexpr PositionTables MakePositionTables() {
  PositionTables t{};
  for (int u = 0; u < kPositionUpperValues; ++u) {
    const PositionPrefix prefix = kPositionPrefixes[static_cast<std::size_t>(u)];
    const int spare = kLongestPositionPrefix - prefix.length;  // bits of b after the prefix
    const int first = prefix.code << spare;
    for (int b = first; b < first + (1 << spare); ++b) {
      t.d_code[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(u);
      t.d_len[static_cast<std::size_t>(b)] = prefix.length;
    }
  }
  return t;
}
inline constexpr PositionTables kPositionTables = MakePositionTables();
inline constexpr const std::array<std::uint8_t, 256>& d_code = kPositionTables.d_code;
inline constexpr const std::array<std::uint8_t, 256>& d_len = kPositionTables.d_len;

// The counts give a complete code for all 64 values: the last code word of
// the longest length is all ones, so every byte value begins exactly one
// prefix (no gap in d_code, none covered twice).
static_assert(kPositionPrefixes[kPositionUpperValues - 1].length == kLongestPositionPrefix &&
              kPositionPrefixes[kPositionUpperValues - 1].code ==
                  (1 << kLongestPositionPrefix) - 1);
static_assert(d_code[0x00] == 0 && d_len[0x00] == 3 && d_code[0xFF] == 63 && d_len[0xFF] == 8);

// Bits of the whole code of position p: its prefix and the low bits.
constexpr int PositionCodeBits(unsigned p) {
  return kPositionPrefixes[p >> kPositionLowBits].length + kPositionLowBits;
}

}  // namespace lzh
