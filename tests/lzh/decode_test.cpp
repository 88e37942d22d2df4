// The decoder through LzhDecode and through its entry over an I/O policy that
// answers rooms (the path of the file decompressor's buffers): small streams
// with known output, the exact ReadProc traffic, the two stream errors, and
// streams built from item lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "lzh/lzh.h"
#include "recorder.h"
#include "stream_builder.h"

namespace lzh_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

class DecodeTest : public ::testing::TestWithParam<Entry> {};

INSTANTIATE_TEST_SUITE_P(BothPaths, DecodeTest, ::testing::Values(Entry::kCallbacks, Entry::kRooms),
                         [](const ::testing::TestParamInfo<Entry>& param_info) {
                           return std::string(param_info.param == Entry::kCallbacks ? "LzhDecode"
                                                                                    : "Rooms");
                         });

// Hand-made streams that decode normally. Each asks for one byte more than
// it holds, and gets a zero byte for it.
TEST_P(DecodeTest, KnownStreamsDecodeAndReadOneByteMore) {
  struct Case {
    const char* name;  // and the fault it would catch
    Bytes stream;
    std::int32_t size;
    Bytes expected;
  };
  const Case cases[] = {
      {"one 9-bit literal: initial tree, MSB-first bits", {0xE6, 0x80}, 1, Text("A")},
      {"three literals: tree updated between symbols", {0xF6, 0xFB, 0xBD, 0xE0}, 3, Text("abc")},
      {"match at distance 3 copying its own output",
       {0xF6, 0xFB, 0xBD, 0xF1, 0xE0, 0x20},
       9,
       Text("abcabcabc")},
      {"first item a match from the initial spaces", {0xC5, 0x00, 0x00}, 60, Bytes(60, ' ')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome got = Decode(GetParam(), c.stream, c.size);
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.output, c.expected);
    EXPECT_EQ(got.reads, c.stream.size() + 1);
  }
}

// A match that would carry the output past the size is refused before any
// byte of it goes out; what came before it was delivered.
TEST_P(DecodeTest, MatchPastTheSizeRaisesBeforeDeliveringIt) {
  const Outcome got = Decode(GetParam(), {0xFE, 0xC9, 0x80, 0x00}, 5);
  EXPECT_EQ(got.error, lzh_messages::kMatchPastEnd);
  EXPECT_EQ(got.output, Text("q"));

  // The same check at every size that ends inside a match of a longer
  // stream; sizes at item boundaries decode without error.
  const std::vector<Item> items = {Literal('x'), Match(10, 1), Literal('y'), Match(60, 5),
                                   Literal('z')};
  const Bytes stream = Encode(items);
  const Bytes full = Expand(items);
  const std::vector<std::int32_t> boundaries = {1, 11, 12, 72, 73};
  for (std::int32_t size = 1; size <= static_cast<std::int32_t>(full.size()); ++size) {
    SCOPED_TRACE(size);
    const Outcome sized = Decode(GetParam(), stream, size);
    std::int32_t last_boundary = 0;
    bool at_boundary = false;
    for (std::int32_t b : boundaries) {
      if (b <= size) last_boundary = b;
      at_boundary = at_boundary || b == size;
    }
    EXPECT_EQ(sized.error, at_boundary ? "" : lzh_messages::kMatchPastEnd);
    EXPECT_EQ(sized.output, Bytes(full.begin(), full.begin() + last_boundary));
  }
}

// Nothing is read or written for a size of 0 or less, whatever the stream.
TEST_P(DecodeTest, NoCallbackForEmptyOrNegativeSize) {
  for (std::int32_t size : {0, -1, -2147483647 - 1}) {
    SCOPED_TRACE(size);
    ResetRecorder({0xE6, 0x80});
    TheRecorder().fail_read_at = 1;  // any call would raise
    TheRecorder().fail_write_at = 1;
    EXPECT_NO_THROW(RunDecode(GetParam(), size));
    EXPECT_EQ(TheRecorder().reads, 0u);
    EXPECT_TRUE(TheRecorder().output.empty());
  }
}

// Every byte goes out when as many ReadProc calls have been made as the
// refill rule gives: before each take of bits, bytes are fetched while 8 or
// fewer bits are held, so after an item ending at bit E the decoder has made
// (E - 1) / 8 + 2 calls. Long enough for several rebuilds of the tree.
TEST_P(DecodeTest, ReadCallsFollowTheRefillRuleExactly) {
  const std::vector<Item> items = RandomItems(7, 120000);
  StreamBuilder builder;
  builder.Add(items);
  const Bytes expected = Expand(items);
  const Outcome got =
      Decode(GetParam(), builder.Bytes(), static_cast<std::int32_t>(expected.size()));
  ASSERT_EQ(got.error, "");
  ASSERT_EQ(got.output, expected);
  EXPECT_EQ(got.reads, builder.Bytes().size() + 1);

  std::size_t out = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::size_t length =
        items[i].symbol < 256 ? 1 : static_cast<std::size_t>(items[i].symbol - 253);
    const std::size_t reads = (builder.ItemEndBits()[i] - 1) / 8 + 2;
    for (std::size_t k = 0; k < length; ++k, ++out) {
      ASSERT_EQ(got.reads_before_write[out], reads) << "item " << i;
    }
  }
}

// Cut short anywhere, a stream raises "ends too early" at the first take
// that would use a bit of a byte ReadProc did not deliver: everything before
// that item went out, nothing of it, and the decoder made exactly the calls
// the refill rule makes up to that take: up to byte (start of take) / 8 + 1.
TEST_P(DecodeTest, StreamCutShortRaisesAtTheFirstMissingBit) {
  const std::vector<Item> items = RandomItems(11, 400);
  StreamBuilder builder;
  builder.Add(items);
  const Bytes full = builder.Bytes();
  const Bytes expected = Expand(items);
  for (std::uint16_t delivered_at_end :
       {std::uint16_t{0}, std::uint16_t{2}}) {  // anything but 1 delivers nothing
    for (std::size_t cut = 0; cut < full.size(); ++cut) {
      SCOPED_TRACE(testing::Message() << "cut " << cut << " delivered " << delivered_at_end);
      ResetRecorder(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut)));
      TheRecorder().delivered_at_end = delivered_at_end;
      std::string error;
      try {
        RunDecode(GetParam(), static_cast<std::int32_t>(expected.size()));
      } catch (const ElzhException& e) {
        error = e.Message();
      }
      ASSERT_EQ(error, lzh_messages::kEndsTooEarly);
      std::size_t complete = 0;
      std::size_t bytes = 0;
      while (complete < items.size() && builder.ItemEndBits()[complete] <= 8 * cut) {
        bytes += items[complete].symbol < 256
                     ? 1
                     : static_cast<std::size_t>(items[complete].symbol - 253);
        ++complete;
      }
      ASSERT_EQ(TheRecorder().output,
                Bytes(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(bytes)));
      std::size_t take_start = 8 * cut;  // a single-bit take of the first missing bit
      for (std::size_t b : builder.ByteTakeBits()) {
        if (b < 8 * cut && 8 * cut < b + 8) take_start = b;  // an 8-bit take that reaches into it
      }
      ASSERT_EQ(TheRecorder().reads, take_start / 8 + 2);
    }
  }
}

// A match at the greatest distance, 4096, copies the bytes written 4096
// bytes before, each read from the position it then overwrites; matches of
// every upper position code, including the 3-bit and the 8-bit ones.
TEST_P(DecodeTest, MatchesAtEveryPositionCode) {
  std::vector<Item> items;
  items.reserve(lzh::N);
  Random random(3);
  for (int i = 0; i < lzh::N; ++i)
    items.push_back(Literal(static_cast<std::uint8_t>(random.Next())));
  items.push_back(Match(60, 4096));
  items.push_back(Match(3, 4096));
  for (unsigned u = 0; u < 64; ++u) {
    items.push_back(Match(3 + u % 58, u * 64 + 1));    // lower bits 0
    items.push_back(Match(60 - u % 58, u * 64 + 64));  // lower bits 63
  }
  const Bytes expected = Expand(items);
  const Outcome got = Decode(GetParam(), Encode(items), static_cast<std::int32_t>(expected.size()));
  EXPECT_EQ(got.error, "");
  EXPECT_EQ(got.output, expected);
  // The distance-4096 match repeats the first 60 random bytes.
  ASSERT_GE(got.output.size(), static_cast<std::size_t>(lzh::N + 60));
  EXPECT_TRUE(std::equal(got.output.begin(), got.output.begin() + 60, got.output.begin() + lzh::N));
}

// Matches whose source or destination wraps around the end of the ring.
TEST_P(DecodeTest, MatchesAcrossTheEndOfTheRing) {
  std::vector<Item> items;
  // The first write is at 4036: a match of 60 ends exactly at the ring end,
  // then literals and matches straddle it again and again.
  items.push_back(Match(59, 7));
  for (int round = 0; round < 200; ++round) {
    items.push_back(Literal(static_cast<std::uint8_t>('a' + round % 26)));
    items.push_back(
        Match(3 + static_cast<unsigned>(round) % 58, 1 + static_cast<unsigned>(round) * 17 % 4000));
  }
  const Bytes expected = Expand(items);
  const Outcome got = Decode(GetParam(), Encode(items), static_cast<std::int32_t>(expected.size()));
  EXPECT_EQ(got.error, "");
  EXPECT_EQ(got.output, expected);
}

// Symbols counted in Fibonacci proportions make a deep tree: codes of 14
// bits, more than the 8 to 13 bits the decoder holds at the start of many
// symbols, so walks run out of held bits and fetch in the middle.
TEST_P(DecodeTest, CodesLongerThanTheHeldBits) {
  std::vector<Item> items;
  unsigned a = 1;
  unsigned b = 1;
  for (int s = 0; s < 21; ++s) {
    for (unsigned k = 0; k < a; ++k) items.push_back(Literal(static_cast<std::uint8_t>('A' + s)));
    const unsigned next = a + b;
    a = b;
    b = next;
  }
  OwnTree tree;
  for (const Item& item : items) lzh::Update(tree.Tables(), item.symbol);
  std::size_t longest = 0;
  for (int s = 0; s < 256; ++s) longest = std::max(longest, CodeOf(tree, s).size());
  EXPECT_GE(longest, 14u);
  // Now every byte value once, the rare ones with the longest codes.
  for (int s = 0; s < 256; ++s) items.push_back(Literal(static_cast<std::uint8_t>(s)));
  const Bytes expected = Expand(items);
  const Outcome got = Decode(GetParam(), Encode(items), static_cast<std::int32_t>(expected.size()));
  EXPECT_EQ(got.error, "");
  EXPECT_EQ(got.output, expected);
}

// The two paths behave identically, on normal, cut and oversized streams,
// and the room path did store match bytes itself.
TEST(DecodeEntriesTest, CallbackAndRoomPathsAgree) {
  const std::vector<Item> items = RandomItems(5, 5000);
  const Bytes stream = Encode(items);
  const auto size = static_cast<std::int32_t>(Expand(items).size());
  struct Case {
    const char* name;
    Bytes stream;
    std::int32_t size;
  };
  const Case cases[] = {
      {"whole stream", stream, size},
      {"cut in half",
       Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(stream.size() / 2)),
       size},
      {"size ends inside a match", {0xFE, 0xC9, 0x80, 0x00}, 5},
      {"size smaller than the stream", stream, size / 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome a = Decode(Entry::kCallbacks, c.stream, c.size);
    const Outcome b = Decode(Entry::kRooms, c.stream, c.size);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a.output.empty());
    if (c.size > 5) {
      EXPECT_GT(TheRecorder().rooms_given, 0u);
    }
  }
}

}  // namespace
}  // namespace lzh_test
