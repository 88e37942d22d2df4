// The encoder through its public entry point, timed: LzhEncode of a file's
// bytes from memory into memory, in the default mode and with
// EncodeOptions::best. Each stream is decoded back with LzhDecode and
// compared with the original, untimed.
//
//   encode_bench ORIGINAL [REPEATS]     (default 3)
//
// Prints one line per repeat, "repeat K: default S s  best S s", then the
// fastest and the median of each mode with the stream's size. It uses
// nothing but the public headers, so that the same source builds against
// any revision of the encoder (bench/codec/compare.sh). Native builds only:
// the Windows build has no encoder. Prints figures; passes or fails nothing
// (it exits 1 when a stream does not decode back to the original).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lzh/encode/lzh_encode.h"
#include "lzh/lzh.h"
#include "timing.h"  // beside this file (see there)

namespace {

using codec_bench::Bytes;
using codec_bench::Clock;

constexpr char kProgram[] = "encode_bench";

class MemorySource : public lzh::ByteSource {
 public:
  explicit MemorySource(const Bytes& bytes) : bytes_(bytes) {}
  std::size_t Read(std::uint8_t* buffer, std::size_t capacity) override {
    const std::size_t n = std::min(capacity, bytes_.size() - next_);
    std::memcpy(buffer, bytes_.data() + next_, n);
    next_ += n;
    return n;
  }

 private:
  const Bytes& bytes_;
  std::size_t next_ = 0;
};

class MemorySink : public lzh::ByteSink {
 public:
  void Write(const std::uint8_t* data, std::size_t size) override {
    bytes.insert(bytes.end(), data, data + size);
  }
  Bytes bytes;
};

// The stream's bytes, for the decode back.
const Bytes* g_stream = nullptr;
std::size_t g_stream_pos = 0;
Bytes g_decoded;

void ReadOne(void* destination, std::uint16_t count, std::uint16_t& delivered) {
  if (count != 1 || g_stream_pos == g_stream->size()) {
    delivered = 0;
    return;
  }
  *static_cast<std::uint8_t*>(destination) = (*g_stream)[g_stream_pos++];
  delivered = 1;
}

void WriteOne(const void* source, std::uint16_t count, std::uint16_t& written) {
  const auto* bytes = static_cast<const std::uint8_t*>(source);
  g_decoded.insert(g_decoded.end(), bytes, bytes + count);
  written = count;
}

// Encodes `original` once in the mode given; answers the seconds it took
// and the stream's size.
double TimeEncode(const Bytes& original, bool best, std::size_t& size) {
  MemorySource source(original);
  MemorySink sink;
  lzh::EncodeOptions options;
  options.best = best;
  const Clock::time_point start = Clock::now();
  lzh::LzhEncode(source, static_cast<std::int64_t>(original.size()), sink, options);
  const double took = codec_bench::SecondsSince(start);
  g_stream = &sink.bytes;
  g_stream_pos = 0;
  g_decoded.clear();
  LzhDecode(static_cast<std::int32_t>(original.size()), ReadOne, WriteOne);
  if (g_decoded != original)
    codec_bench::Fail(kProgram, "a stream did not decode back to the original");
  size = sink.bytes.size();
  return took;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: encode_bench ORIGINAL [REPEATS]\n");
    return 2;
  }
  const Bytes original = codec_bench::ReadFile(kProgram, argv[1]);
  const int repeats = argc == 3 ? std::max(1, std::atoi(argv[2])) : 3;
  g_decoded.reserve(original.size() + 64);
  std::vector<double> times[2];
  std::size_t sizes[2] = {0, 0};
  const char* const modes[2] = {"default", "best"};
  std::printf("input %zu bytes\n", original.size());
  for (int i = 0; i < repeats; ++i) {
    for (int m = 0; m < 2; ++m) times[m].push_back(TimeEncode(original, m == 1, sizes[m]));
    std::printf("repeat %d: default %.6f s  best %.6f s\n", i + 1, times[0].back(),
                times[1].back());
  }
  const double mb = static_cast<double>(original.size()) / 1e6;
  for (int m = 0; m < 2; ++m) {
    codec_bench::PrintFastestAndMedian(modes[m], 7, times[m], mb,
                                       "  stream " + std::to_string(sizes[m]) + " bytes");
  }
  return 0;
}
