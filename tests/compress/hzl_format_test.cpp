// The "!HZL" header against its bytes as they are stored: the magic, the
// size field in both directions, and what ParseHeader turns away.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "compress/hzl_format.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(HzlFormatTest, EncodeAndParseAgreeWithTheStoredBytes) {
  struct Case {
    const char* name;
    std::int32_t size;
    Bytes stored;  // the 8 header bytes
  };
  const Case cases[] = {
      // Fault caught: the magic or the size field in the wrong byte order.
      {"example: 556008 bytes", 556008, {0x21, 0x48, 0x5A, 0x4C, 0xE8, 0x7B, 0x08, 0x00}},
      {"size 0", 0, {0x21, 0x48, 0x5A, 0x4C, 0x00, 0x00, 0x00, 0x00}},
      // Fault caught: the size read unsigned or sign-extended wrongly.
      {"size -1", -1, {0x21, 0x48, 0x5A, 0x4C, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"largest size",
       std::numeric_limits<std::int32_t>::max(),
       {0x21, 0x48, 0x5A, 0x4C, 0xFF, 0xFF, 0xFF, 0x7F}},
      {"smallest size",
       std::numeric_limits<std::int32_t>::min(),
       {0x21, 0x48, 0x5A, 0x4C, 0x00, 0x00, 0x00, 0x80}},
      // Fault caught: a byte of the size field dropped or moved.
      {"every size byte its own", 0x04030201, {0x21, 0x48, 0x5A, 0x4C, 0x01, 0x02, 0x03, 0x04}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const hzl_format::Header header = hzl_format::EncodeHeader(c.size);
    EXPECT_EQ(Bytes(header.begin(), header.end()), c.stored);
    std::int32_t parsed = 12345;
    ASSERT_TRUE(hzl_format::ParseHeader(c.stored.data(), c.stored.size(), parsed));
    EXPECT_EQ(parsed, c.size);
  }
  EXPECT_EQ(hzl_format::kHeaderSize, 8u);
}

TEST(HzlFormatTest, ParseTurnsAwayWhatIsNoHeader) {
  struct Case {
    const char* name;
    Bytes data;
    bool has_magic;  // what HasMagic answers
  };
  const Case cases[] = {
      // Fault caught: a header accepted before all 8 bytes are there.
      {"empty", {}, false},
      {"magic cut short", {0x21, 0x48, 0x5A}, false},
      {"magic alone", {0x21, 0x48, 0x5A, 0x4C}, true},
      {"size cut short", {0x21, 0x48, 0x5A, 0x4C, 0x09, 0x00, 0x00}, true},
      // Fault caught: only part of the magic compared.
      {"first byte differs", {0x3F, 0x48, 0x5A, 0x4C, 0x09, 0x00, 0x00, 0x00}, false},
      {"second byte differs", {0x21, 0x68, 0x5A, 0x4C, 0x09, 0x00, 0x00, 0x00}, false},
      {"third byte differs", {0x21, 0x48, 0x7A, 0x4C, 0x09, 0x00, 0x00, 0x00}, false},
      {"fourth byte differs", {0x21, 0x48, 0x5A, 0x6C, 0x09, 0x00, 0x00, 0x00}, false},
      // Fault caught: the magic compared in the wrong byte order.
      {"magic reversed", {0x4C, 0x5A, 0x48, 0x21, 0x09, 0x00, 0x00, 0x00}, false},
      {"an executable", {'M', 'Z', 0x90, 0x00, 0x03, 0x00, 0x00, 0x00}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hzl_format::HasMagic(c.data.data(), c.data.size()), c.has_magic);
    std::int32_t parsed = 12345;
    EXPECT_FALSE(hzl_format::ParseHeader(c.data.data(), c.data.size(), parsed));
    EXPECT_EQ(parsed, 12345) << "the size must be left alone";
  }
}

}  // namespace
