// The position code: the d_code/d_len tables and DecodePosition for every
// position, read through the decoder's bit reader.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "lzh/lzh_decode_with.h"
#include "stream_builder.h"

namespace lzh_test {
namespace {

using lzh::d_code;
using lzh::d_len;
using lzh::decode_detail::BitReader;
using lzh::decode_detail::DecodePosition;

// Bytes from a vector, zero bytes after its end.
struct VectorIo {
  const std::vector<std::uint8_t>* bytes;
  std::size_t pos = 0;
  bool Read(std::uint8_t& byte) {
    if (pos >= bytes->size()) return false;
    byte = (*bytes)[pos++];
    return true;
  }
  void Write(const std::uint8_t*) {}
  void Sync() {}
};

// The ranges of first 8 bits that each upper value and code length cover.
TEST(PositionCodeTest, TablesCoverTheByteRangesOfEachUpperValue) {
  const struct {
    unsigned first_byte, last_byte, first_u, length;
  } ranges[] = {{0x00, 0x1F, 0, 3},  {0x20, 0x4F, 1, 4},  {0x50, 0x8F, 4, 5},
                {0x90, 0xBF, 12, 6}, {0xC0, 0xEF, 24, 7}, {0xF0, 0xFF, 48, 8}};
  for (const auto& r : ranges) {
    const unsigned per_u = 1u << (8 - r.length);
    for (unsigned b = r.first_byte; b <= r.last_byte; ++b) {
      EXPECT_EQ(d_code[b], r.first_u + (b - r.first_byte) / per_u) << "byte " << b;
      EXPECT_EQ(d_len[b], r.length) << "byte " << b;
    }
  }
}

// Every position decodes from its code, using exactly its 9..14 bits; the
// bits after it are left for the next take.
TEST(PositionCodeTest, EveryPositionDecodesAndUsesItsOwnBitsOnly) {
  for (unsigned p = 0; p < lzh::N; ++p) {
    StreamBuilder code;
    const unsigned u = p >> 6;
    code.PutBits(PositionCodeWord(u), PositionCodeLength(u));
    code.PutBits(p & 0x3F, 6);
    code.PutBits(0x5, 3);  // a marker after the code
    VectorIo io{&code.Bytes()};
    BitReader<VectorIo> bits{io};
    ASSERT_EQ(DecodePosition(bits), p);
    ASSERT_EQ(bits.GetBits(3), 0x5u) << "position " << p;
  }
}

// The two ends of the code: first byte 0x00 is u = 0 with one more bit,
// 0xFF is u = 63 with six more.
TEST(PositionCodeTest, FirstByteZeroAndAllOnes) {
  const struct {
    std::vector<std::uint8_t> bytes;
    unsigned position;
    unsigned bits_used;
  } cases[] = {
      {{0x00, 0x00}, 0, 9},      // 000 000000
      {{0x00, 0x80}, 1, 9},      // the one more bit is the lowest of 6
      {{0xFF, 0xFC}, 4095, 14},  // 11111111 111111
      {{0xFF, 0x00}, 4032, 14},
  };
  for (const auto& c : cases) {
    VectorIo io{&c.bytes};
    BitReader<VectorIo> bits{io};
    EXPECT_EQ(DecodePosition(bits), c.position);
    EXPECT_EQ(16 - bits.avail, c.bits_used);
  }
}

}  // namespace
}  // namespace lzh_test
