// The one verdict (compress/hzl_verdict.h) over bytes in memory: each kind of
// finding, the numbers that come with it, and the decoded bytes handed to a
// sink. The three tools that use it are tested as programs (hzl_test.cpp,
// the package tests); this pins what they share.
#include "compress/hzl_verdict.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "lzh/encode/lzh_encode.h"
#include "tests/support/hzl_file.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using hzl_verdict::Finding;

Bytes Text(std::size_t size) {
  Bytes data(size);
  for (std::size_t i = 0; i < size; ++i)
    data[i] =
        static_cast<std::uint8_t>(static_cast<std::size_t>("a sound stream "[i % 15]) + i / 700);
  return data;
}

// `data` as hzl compress writes it.
Bytes Packed(const Bytes& data) {
  return test_support::HzlFile(static_cast<std::int32_t>(data.size()),
                               lzh::LzhEncodeBuffer(data.data(), data.size()));
}

Bytes Plus(Bytes file, const Bytes& behind) {
  file.insert(file.end(), behind.begin(), behind.end());
  return file;
}

TEST(VerdictTest, EachFindingWithItsNumbers) {
  const Bytes sound = Packed(Text(20000));
  const auto size = static_cast<std::int64_t>(sound.size());
  struct Case {
    const char* name;
    Bytes file;
    Finding finding;
    std::string message;  // "" for sound
    std::int64_t stream_end, trailing;
  };
  // Fault caught: any tool's fault passed by the shared verdict, or a sound
  // file refused; the offsets off by the decoder's one byte of look-ahead.
  const Case cases[] = {
      {"sound", sound, Finding::kNone, "", size, 0},
      {"empty file, size 0", test_support::HzlFile(0), Finding::kNone, "", 8, 0},
      {"size -7, no body", test_support::HzlFile(-7), Finding::kNone, "", 8, 0},
      {"nothing at all", {}, Finding::kHeaderCutShort, "Lzrw1 : ERROR READING FROM f !", 0, 0},
      {"header cut after the magic", test_support::Cut(sound, 6), Finding::kHeaderCutShort,
       "Lzrw1 : ERROR READING FROM f !", 0, 0},
      {"not the magic",
       {'M', 'Z', 0, 0, 1, 0, 0, 0, 9},
       Finding::kNotCompressed,
       "Lzrw1 : f : NOT A COMPRESSED FILE !",
       0,
       0},
      {"body cut short", test_support::Cut(sound, sound.size() - 1), Finding::kBodyFault,
       "LZH : Compressed data ends too early", 0, 0},
      {"one byte after the stream", Plus(sound, {0}), Finding::kTrailingBytes,
       "1 byte after the end of the stream (from offset " + std::to_string(size) + ")", size, 1},
      {"a second copy after the stream", Plus(sound, sound), Finding::kTrailingBytes,
       std::to_string(size) + " bytes after the end of the stream (from offset " +
           std::to_string(size) + ")",
       size, size},
      {"size 0 with a body", test_support::HzlFile(0, {1, 2}), Finding::kBodyBehindEmpty,
       "uncompressed size 0, but a body of 2 bytes follows, which is never decoded", 8, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const hzl_verdict::Verdict v = hzl_verdict::JudgeBytes(c.file.data(), c.file.size(), "f");
    EXPECT_EQ(hzl_verdict::FindingName(v.finding),
              std::string(hzl_verdict::FindingName(c.finding)));
    EXPECT_EQ(v.Sound(), c.finding == Finding::kNone);
    EXPECT_EQ(v.message, c.message);
    if (c.finding == Finding::kNone || c.finding == Finding::kTrailingBytes ||
        c.finding == Finding::kBodyBehindEmpty) {
      EXPECT_TRUE(v.Decodes());
      EXPECT_EQ(v.stream_end, c.stream_end);
      EXPECT_EQ(v.trailing, c.trailing);
    } else {
      EXPECT_FALSE(v.Decodes());
    }
  }
}

// The bytes of `b` in pieces of at most `piece` bytes; from offset
// `fail_from` on, a read error instead.
class PieceSource : public hzl_verdict::Source {
 public:
  PieceSource(const Bytes& b, std::size_t piece, std::size_t fail_from = SIZE_MAX)
      : b_(b), piece_(piece), fail_from_(fail_from) {}
  std::int64_t Read(std::uint8_t* buffer, std::size_t capacity, std::string& error) override {
    if (at_ >= fail_from_) {
      error = "Input/output error";
      return -1;
    }
    const std::size_t n = std::min({capacity, b_.size() - at_, piece_});
    std::copy(b_.begin() + static_cast<std::ptrdiff_t>(at_),
              b_.begin() + static_cast<std::ptrdiff_t>(at_ + n), buffer);
    at_ += n;
    return static_cast<std::int64_t>(n);
  }

 private:
  const Bytes& b_;
  const std::size_t piece_;
  const std::size_t fail_from_;
  std::size_t at_ = 0;
};

class Collect : public hzl_verdict::Sink {
 public:
  void Write(const std::uint8_t* data, std::size_t size) override {
    bytes.insert(bytes.end(), data, data + size);
  }
  Bytes bytes;
};

TEST(VerdictTest, TheSinkGetsExactlyTheDecodedBytes) {
  // Fault caught: a block lost or doubled at the 32 KB boundaries of the
  // verdict's output buffer, the last partial block not handed on.
  for (const std::size_t length :
       {std::size_t{1}, std::size_t{32768}, std::size_t{32769}, std::size_t{100000}}) {
    SCOPED_TRACE(length);
    const Bytes data = Text(length);
    const Bytes file = Packed(data);
    // Short reads, to show that only 0 ends the file.
    PieceSource source(file, 777);
    Collect sink;
    const hzl_verdict::Verdict v = hzl_verdict::Judge(source, "f", &sink);
    EXPECT_TRUE(v.Sound()) << v.message;
    EXPECT_EQ(sink.bytes, data);
    EXPECT_EQ(v.decoded_size, static_cast<std::int64_t>(length));
  }
}

TEST(VerdictTest, AReadErrorIsItsOwnFinding) {
  const Bytes file = Packed(Text(50000));
  PieceSource source(file, 1000, /*fail_from=*/1000);
  // Fault caught: a read error taken for the end of the file (then reported
  // as a stream cut short) or for a sound file.
  const hzl_verdict::Verdict v = hzl_verdict::Judge(source, "f");
  EXPECT_EQ(v.finding, Finding::kReadError);
  EXPECT_EQ(v.message, "cannot read: Input/output error");
}

}  // namespace
