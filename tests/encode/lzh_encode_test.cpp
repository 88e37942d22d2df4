// The encoder against two decoders: the real LzhDecode, which must give back
// every input byte for byte, and the checking decoder of this folder, which
// also catches streams that only decode by luck (copies from ring slots not
// yet written, matches past the size, surplus or missing bytes).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "lzh/encode/lzh_encode.h"
#include "lzh/lzh.h"
#include "tests/encode/checking_decoder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- The real decoder, through its callbacks ---------------------------

// The callbacks carry no context, so one decode's input and output live here.
const Bytes* g_stream = nullptr;
std::size_t g_stream_pos = 0;
Bytes* g_decoded = nullptr;

void ReadFromStream(void* destination, std::uint16_t count, std::uint16_t& delivered) {
  std::size_t n = count;
  if (n > g_stream->size() - g_stream_pos) n = g_stream->size() - g_stream_pos;
  std::memcpy(destination, g_stream->data() + g_stream_pos, n);
  g_stream_pos += n;
  delivered = static_cast<std::uint16_t>(n);
}

void WriteToOutput(const void* source, std::uint16_t count, std::uint16_t& written) {
  const auto* bytes = static_cast<const std::uint8_t*>(source);
  g_decoded->insert(g_decoded->end(), bytes, bytes + count);
  written = count;
}

Bytes RealDecode(const Bytes& stream, std::uint32_t size) {
  Bytes out;
  g_stream = &stream;
  g_stream_pos = 0;
  g_decoded = &out;
  LzhDecode(static_cast<std::int32_t>(size), ReadFromStream, WriteToOutput);
  return out;
}

// ---- Inputs -------------------------------------------------------------

Bytes Text(std::size_t size, std::uint32_t seed) {
  static const char* const kWords[] = {"the ",     "ring ",     "holds ",  "spaces ",  "and ",
                                       "a ",       "match ",    "copies ", "bytes ",   "from ",
                                       "earlier ", "output, ",  "tree ",   "weights ", "grow.\n",
                                       "Setup ",   "launcher ", "payload "};
  std::mt19937 random(seed);
  Bytes out;
  while (out.size() < size) {
    const char* word = kWords[random() % (sizeof kWords / sizeof kWords[0])];
    out.insert(out.end(), word, word + std::strlen(word));
  }
  out.resize(size);
  return out;
}

Bytes Random(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(random());
  return out;
}

Bytes Repeat(std::uint8_t byte, std::size_t count) { return Bytes(count, byte); }

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A random block followed by copies of itself: the only matches are at
// distance 4096 (and multiples, which the ring can't reach).
Bytes PeriodOfRing(std::size_t copies) {
  const Bytes block = Random(lzh::N, 7);
  Bytes out;
  for (std::size_t i = 0; i < copies; ++i) out.insert(out.end(), block.begin(), block.end());
  return out;
}

// Mixed data of several megabytes: text, binary-like records, noise, runs.
// It takes the tree through many rebuilds.
Bytes Megabytes() {
  Bytes out;
  std::mt19937 random(11);  // NOLINT(cert-msc51-cpp): the same data in every run
  while (out.size() < (std::size_t{3} << 19)) {
    switch (random() % 4) {
      case 0: {
        const Bytes t = Text(20000, static_cast<std::uint32_t>(random()));
        out.insert(out.end(), t.begin(), t.end());
        break;
      }
      case 1:
        for (int i = 0; i < 3000; ++i) {
          const std::uint32_t v =
              static_cast<std::uint32_t>(i) * 16 + static_cast<std::uint32_t>(random() % 4);
          for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
          out.push_back(0x8B);
          out.push_back(static_cast<std::uint8_t>(random() % 8));
        }
        break;
      case 2: {
        const Bytes r = Random(15000, static_cast<std::uint32_t>(random()));
        out.insert(out.end(), r.begin(), r.end());
        break;
      }
      default:
        out.insert(out.end(), 5000 + random() % 5000, static_cast<std::uint8_t>(random()));
    }
  }
  return out;
}

// Up to `limit` bytes of a file of this machine; empty when it is not there.
Bytes FilePrefix(const std::string& path, std::size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  Bytes data(limit);
  in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(limit));
  data.resize(static_cast<std::size_t>(in.gcount()));
  return data;
}

// ---- Round trips --------------------------------------------------------

struct Case {
  const char* name;
  std::function<Bytes()> make;
  // The fault each case would catch, for the reader.
  const char* catches;
  // Symbols the stream must hold at least, where the case is there to take
  // the tree through its rebuilds (one per ~32,455 symbols).
  std::uint64_t min_symbols = 0;
};

constexpr std::uint64_t kSymbolsPerRebuild = 32455;

const Case kCases[] = {
    {"empty", [] { return Bytes{}; }, "writing bits or bytes for no input"},
    {"one byte", [] { return Str("Z"); }, "the final partial byte lost"},
    {"two bytes",
     [] {
       return Bytes{0x00, 0xFF};
     },
     "a match tried with fewer than 3 bytes left"},
    {"short text", [] { return Str("abracadabra abracadabra"); }, "overlapping match copies"},
    {"run", [] { return Repeat('x', 100000); }, "distance-1 matches of full length"},
    {"zero run then end",
     [] {
       return Concat({Repeat(0, 4097), Str("e")});
     },
     "match cut at the end"},
    {"leading spaces",
     [] {
       return Concat({Repeat(' ', 5000), Text(3000, 1)});
     },
     "copies from the initial spaces"},
    {"60 spaces", [] { return Repeat(' ', 60); },
     "the first item a full match into the initial ring"},
    {"61 spaces", [] { return Repeat(' ', 61); }, "a match reaching the unwritten slots"},
    {"spaces then byte then spaces",
     [] {
       return Concat({Repeat(' ', 59), Str("q"), Repeat(' ', 200), Text(500, 2)});
     },
     "a distance of 4096 back to slots 4036..4095 at the start"},
    {"spaces around the unwritten slots",
     [] {
       return Concat({Str("ab"), Repeat(' ', 4200), Str("ab"), Repeat(' ', 100)});
     },
     "treating the whole ring as spaces"},
    {"distance 4096", [] { return PeriodOfRing(3); }, "off-by-one at the window edge"},
    {"random", [] { return Random(200000, 3); }, "literal coding and rebuilds of the tree",
     5 * kSymbolsPerRebuild},
    {"text", [] { return Text(300000, 4); }, "the match finder on ordinary data"},
    {"ls", [] { return FilePrefix("/usr/bin/ls", 300000); }, "real executable code"},
    {"kernel32.dll",
     [] { return FilePrefix("/usr/lib/i386-linux-gnu/wine/i386-windows/kernel32.dll", 400000); },
     "real Windows executable code"},
    {"msvcrt.dll",
     [] { return FilePrefix("/usr/lib/i386-linux-gnu/wine/i386-windows/msvcrt.dll", 400000); },
     "real Windows executable code"},
    {"megabytes", [] { return Megabytes(); }, "window slides and many rebuilds of the tree",
     12 * kSymbolsPerRebuild},
};

struct ModeCase {
  const char* name;
  lzh::EncodeOptions options;
};
const ModeCase kModes[] = {{"default", lzh::EncodeOptions{false}},
                           {"best", lzh::EncodeOptions{true}}};

// One test per case and mode, so that the larger ones run side by side.
class LzhEncodeRoundTrip : public testing::TestWithParam<std::tuple<std::size_t, std::size_t>> {};

TEST_P(LzhEncodeRoundTrip, DecodesExactly) {
  const Case& c = kCases[std::get<0>(GetParam())];
  const ModeCase& mode = kModes[std::get<1>(GetParam())];
  const Bytes input = c.make();
  if (input.empty() && std::strcmp(c.name, "empty") != 0)
    GTEST_SKIP() << c.name << " is not on this machine";
  SCOPED_TRACE(std::string(c.name) + ", " + mode.name + " (catches " + c.catches + ")");
  const Bytes stream = lzh::LzhEncodeBuffer(input.data(), input.size(), mode.options);
  const auto size = static_cast<std::uint32_t>(input.size());

  const lzh_test::CheckedDecode checked = lzh_test::CheckingDecode(stream, size);
  EXPECT_EQ(checked.fault, "");
  EXPECT_TRUE(checked.output == input);
  EXPECT_GE(checked.literals + checked.matches, c.min_symbols);

  const Bytes real = RealDecode(stream, size);
  ASSERT_EQ(real.size(), input.size());
  EXPECT_TRUE(real == input);
}

std::string CaseName(const testing::TestParamInfo<std::tuple<std::size_t, std::size_t>>& info) {
  std::string name = std::string(kCases[std::get<0>(info.param)].name) + "_" +
                     kModes[std::get<1>(info.param)].name;
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, LzhEncodeRoundTrip,
                         testing::Combine(testing::Range(std::size_t{0}, std::size(kCases)),
                                          testing::Range(std::size_t{0}, std::size(kModes))),
                         CaseName);

TEST(LzhEncodeWindow, MatchesUseTheFullWindowAndCompress) {
  // Three copies of a random ring-sized block: the second and third can
  // only come from exactly 4096 bytes back.
  const Bytes input = PeriodOfRing(3);
  for (const ModeCase& mode : kModes) {
    SCOPED_TRACE(mode.name);
    const Bytes stream = lzh::LzhEncodeBuffer(input.data(), input.size(), mode.options);
    const auto checked = lzh_test::CheckingDecode(stream, static_cast<std::uint32_t>(input.size()));
    EXPECT_EQ(checked.fault, "");
    EXPECT_EQ(checked.max_distance_seen, 4096u);
    // The copies cost about 1/40 of their size, the random block ~9 bits a byte.
    EXPECT_LT(stream.size(), lzh::N * 9 / 8 + 2 * lzh::N / 20);
  }
}

// ---- Exact streams of small inputs ---------------------------------------

TEST(LzhEncodeStreams, SmallInputsGiveTheOnlyCheapestStream) {
  struct Known {
    Bytes input;
    Bytes stream;
    const char* why;
  };
  const Known known[] = {
      {Str("A"), {0xE6, 0x80}, "symbol 65 in the initial tree is 111001101, zero filler"},
      {Str("abc"), {0xF6, 0xFB, 0xBD, 0xE0}, "three literals, tree updated after each"},
      {Str("abcabcabc"),
       {0xF6, 0xFB, 0xBD, 0xF1, 0xE0, 0x20},
       "length 6 at distance 3 over its own output"},
      {Repeat(' ', 60), {0xC5, 0x00, 0x00}, "length 60 at distance 1 from the initial spaces"},
  };
  for (const Known& k : known) {
    for (const ModeCase& mode : kModes) {
      SCOPED_TRACE(std::string(k.why) + ", " + mode.name);
      EXPECT_EQ(lzh::LzhEncodeBuffer(k.input.data(), k.input.size(), mode.options), k.stream);
    }
  }
}

// The checking decoder must see the faults it is there for, or the round
// trips above would prove less than they claim.
TEST(LzhEncodeStreams, CheckingDecoderSeesBrokenStreams) {
  struct Broken {
    Bytes stream;
    std::uint32_t size;
    const char* fault;
  };
  const Broken broken[] = {
      // Length 60 from distance 4096 as the first item: slot 4036 onwards.
      {{0xC5, 0xFF, 0xFC}, 60, "unwritten ring slot 4036"},
      // A literal, then length 10 at distance 1, for a size of 5.
      {{0xFE, 0xC9, 0x80, 0x00}, 5, "match runs past the size"},
      // "abc" with its last byte missing.
      {{0xF6, 0xFB, 0xBD}, 3, "stream too short"},
      // "A" with a surplus byte.
      {{0xE6, 0x80, 0x00}, 1, "items need 2"},
  };
  for (const Broken& b : broken) {
    const auto checked = lzh_test::CheckingDecode(b.stream, b.size);
    EXPECT_NE(checked.fault.find(b.fault), std::string::npos) << checked.fault;
  }
}

// ---- The streaming interface ----------------------------------------------

// Hands out its bytes in uneven pieces, and can stop short of them.
class PieceSource : public lzh::ByteSource {
 public:
  PieceSource(Bytes data, std::size_t piece) : data_(std::move(data)), piece_(piece) {}
  std::size_t Read(std::uint8_t* buffer, std::size_t capacity) override {
    std::size_t n = capacity < piece_ ? capacity : piece_;
    if (n > data_.size() - pos_) n = data_.size() - pos_;
    std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    largest_request_ = capacity > largest_request_ ? capacity : largest_request_;
    return n;
  }
  std::size_t largest_request() const { return largest_request_; }

 private:
  Bytes data_;
  std::size_t piece_;
  std::size_t pos_ = 0;
  std::size_t largest_request_ = 0;
};

class CollectSink : public lzh::ByteSink {
 public:
  void Write(const std::uint8_t* data, std::size_t size) override {
    bytes.insert(bytes.end(), data, data + size);
    ++writes;
  }
  Bytes bytes;
  int writes = 0;
};

TEST(LzhEncodeStreaming, PiecewiseSourceGivesTheSameStreamAndProgress) {
  const Bytes input = Text(2u << 20, 9);
  const Bytes whole = lzh::LzhEncodeBuffer(input.data(), input.size());
  PieceSource source(input, 777);
  CollectSink sink;
  std::vector<std::uint64_t> reports;
  lzh::LzhEncode(source, static_cast<std::int64_t>(input.size()), sink, {},
                 [&](std::uint64_t done, std::uint64_t total) {
                   EXPECT_EQ(total, input.size());
                   reports.push_back(done);
                 });
  EXPECT_TRUE(sink.bytes == whole);
  EXPECT_GT(sink.writes, 1) << "output is handed on in blocks, not kept whole";
  // Bounded reads: the encoder never asks for more than its window holds.
  EXPECT_LT(source.largest_request(), std::size_t{1} << 20);
  ASSERT_GE(reports.size(), 2u);
  for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_LE(reports[i - 1], reports[i]);
  EXPECT_EQ(reports.back(), input.size());
}

TEST(LzhEncodeStreaming, RefusesSizesTheFormatCannotHold) {
  for (const std::int64_t size :
       {std::int64_t{-1}, lzh::kMaxEncodeSize + 1, std::int64_t{1} << 40}) {
    PieceSource source(Bytes(16, 'a'), 16);
    CollectSink sink;
    EXPECT_THROW(lzh::LzhEncode(source, size, sink), std::invalid_argument) << size;
    EXPECT_TRUE(sink.bytes.empty());
  }
}

TEST(LzhEncodeStreaming, ReportsASourceThatEndsEarly) {
  // The largest size is accepted; the source's early end is what fails.
  for (const std::int64_t size : {std::int64_t{2000}, lzh::kMaxEncodeSize}) {
    for (const ModeCase& mode : kModes) {
      PieceSource source(Text(1000, 5), 100);
      CollectSink sink;
      EXPECT_THROW(lzh::LzhEncode(source, size, sink, mode.options), std::runtime_error)
          << size << " " << mode.name;
    }
  }
}

}  // namespace
