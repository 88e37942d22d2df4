// Fuzz target: any input compresses and decodes back to itself.
//
// Input layout:
//   byte 0     bits 0-3 = 1: best mode (only for inputs up to kBestLimit
//              bytes: best mode is slow, even on tiny inputs, and small inputs
//              reach all of its choices); bits 4-7: seed of the chunk sizes
//              that the streaming source hands out;
//   the rest   the data to compress.
//
// Checks, for every input:
//   - LzhDecode turns the stream back into the data, byte for byte, and asks
//     for exactly one byte more than the stream holds (the last byte of a
//     well-formed stream holds its last bit; the decoder tops up once more);
//     an empty input gives an empty stream and no read at all;
//   - the model decoder (fuzz/common) agrees, so a fault shared by encoder
//     and decoder through the common tree code does not go unseen;
//   - in default mode, the streaming LzhEncode, fed in uneven chunks, writes
//     the same bytes as LzhEncodeBuffer, and (with chunk seed 15) told to
//     expect one byte more than its source holds, it raises
//     std::runtime_error.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "fuzz/common/fuzz_check.h"
#include "fuzz/common/model_decoder.h"
#include "lzh/encode/lzh_encode.h"
#include "lzh/lzh.h"

using fuzz_check::Fail;

namespace {

constexpr std::size_t kBestLimit = 8192;

struct Run {
  const std::vector<std::uint8_t>* stream = nullptr;
  std::size_t next = 0;
  std::uint64_t reads = 0;
  std::vector<std::uint8_t> output;
};
Run g_run;

void ReadOne(void* destination, std::uint16_t count, std::uint16_t& delivered) {
  if (count != 1) Fail("read callback asked for %u bytes", count);
  ++g_run.reads;
  if (g_run.next < g_run.stream->size()) {
    *static_cast<std::uint8_t*>(destination) = (*g_run.stream)[g_run.next++];
    delivered = 1;
  } else {
    delivered = 0;
  }
}

void WriteOne(const void* source, std::uint16_t count, std::uint16_t& written) {
  if (count != 1) Fail("write callback handed %u bytes", count);
  g_run.output.push_back(*static_cast<const std::uint8_t*>(source));
  written = 1;
}

// Hands out the data in chunks of pseudo-random size (1 to 4096 bytes, and
// sometimes less than the caller asked for).
class ChunkedSource : public lzh::ByteSource {
 public:
  ChunkedSource(const std::uint8_t* data, std::size_t size, std::uint32_t seed)
      : data_(data), size_(size), state_(seed * 2654435761u + 1) {}

  std::size_t Read(std::uint8_t* buffer, std::size_t capacity) override {
    state_ = state_ * 1103515245u + 12345u;
    const std::size_t chunk = 1 + (state_ >> 16) % 4096;
    const std::size_t n = std::min({capacity, chunk, size_ - pos_});
    std::copy(data_ + pos_, data_ + pos_ + n, buffer);
    pos_ += n;
    return n;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  std::uint32_t state_;
};

class VectorSink : public lzh::ByteSink {
 public:
  void Write(const std::uint8_t* data, std::size_t size) override {
    bytes.insert(bytes.end(), data, data + size);
  }
  std::vector<std::uint8_t> bytes;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t input_size) {
  if (input_size < 1) return 0;
  const std::uint8_t* data = input + 1;
  const std::size_t size = input_size - 1;
  lzh::EncodeOptions options;
  options.best = (input[0] & 15) == 1 && size <= kBestLimit;
  const std::uint32_t chunk_seed = input[0] >> 4;
  const char* mode = options.best ? "best" : "default";

  const std::vector<std::uint8_t> stream = lzh::LzhEncodeBuffer(data, size, options);
  if (size == 0 && !stream.empty()) Fail("empty input gave %zu stream bytes", stream.size());

  g_run = Run{};
  g_run.stream = &stream;
  g_run.output.reserve(size);
  try {
    LzhDecode(static_cast<std::int32_t>(size), ReadOne, WriteOne);
  } catch (const Exception& e) {
    Fail("%s mode: decoding %zu bytes raised %s \"%s\"", mode, size, e.ClassName(),
         e.Message().c_str());
  }
  if (g_run.output.size() != size) {
    Fail("%s mode: %zu bytes in, %zu decoded", mode, size, g_run.output.size());
  }
  if (!std::equal(g_run.output.begin(), g_run.output.end(), data)) {
    const auto diff = std::mismatch(g_run.output.begin(), g_run.output.end(), data);
    Fail("%s mode: decoded byte %td differs", mode, diff.first - g_run.output.begin());
  }
  const std::uint64_t expected_reads = size == 0 ? 0 : stream.size() + 1;
  if (g_run.reads != expected_reads) {
    Fail("%s mode: %zu stream bytes, %llu reads (expected %llu)", mode, stream.size(),
         static_cast<unsigned long long>(g_run.reads),
         static_cast<unsigned long long>(expected_reads));
  }

  fuzz_model::ModelDecoder model_decoder;
  const fuzz_model::ModelResult model =
      model_decoder.Decode(stream.data(), stream.size(), static_cast<std::int32_t>(size));
  if (model.outcome != fuzz_model::ModelResult::Outcome::kComplete ||
      model.output != g_run.output) {
    Fail("%s mode: the model decoder does not read the stream back (outcome %d, %zu bytes)", mode,
         static_cast<int>(model.outcome), model.output.size());
  }

  if (options.best) return 0;
  ChunkedSource source(data, size, chunk_seed);
  VectorSink sink;
  lzh::LzhEncode(source, static_cast<std::int64_t>(size), sink, options);
  if (sink.bytes != stream) {
    Fail("streaming encode gave %zu bytes, the buffer encode %zu", sink.bytes.size(),
         stream.size());
  }

  // The short source only checks an error path: one run in 16 is enough.
  if (chunk_seed != 15) return 0;
  ChunkedSource short_source(data, size, chunk_seed);
  VectorSink short_sink;
  bool raised = false;
  try {
    lzh::LzhEncode(short_source, static_cast<std::int64_t>(size) + 1, short_sink, options);
  } catch (const std::runtime_error&) {
    raised = true;
  }
  if (!raised) Fail("a source one byte short raised nothing");
  return 0;
}
