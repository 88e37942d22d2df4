// Fuzz target: LzhDecode over arbitrary bit streams and sizes.
//
// Input layout:
//   bytes 0-3  the uncompressed size, signed 32-bit little-endian; sizes above
//              kMaxOutput are taken modulo kMaxOutput + 1 so runs stay fast,
//              negative sizes stay as they are;
//   byte 4     bits 0-1 choose what the read callback answers once the input
//              is used up: delivered = 0, 2 or 0xFFFF (all mean "no byte");
//              bit 2 chooses the entry: LzhDecode, or the instantiation
//              LzhDecodeWith<ReadOne, WriteOne> (which must behave the same);
//   the rest   the bit stream.
//
// Every input is also decoded by the plain model decoder (fuzz/common), and
// LzhDecode must agree with it exactly:
//   - a complete decode delivers exactly the uncompressed size, byte for byte
//     as the model, after exactly as many read calls;
//   - a stream that ends too early raises "LZH : Compressed data ends too
//     early" when the first bit past the input is used, having delivered
//     every item before that one and nothing of it;
//   - a match that would pass the uncompressed size raises "LZH : Match runs
//     past the uncompressed size" before any byte of it is delivered;
//   - a size of 0 or less calls neither callback.
// The callbacks check that every call moves exactly one byte, that no byte is
// delivered past the uncompressed size, and that the decoder never asks again
// once it has been told that the input is used up (beyond the reads the model
// allows). When no byte is delivered, the byte area gets a poison value: a
// decoder that used it would produce output the model does not.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/common/fuzz_check.h"
#include "fuzz/common/model_decoder.h"
#include "lzh/lzh.h"
#include "lzh/lzh_decode_with.h"

using fuzz_check::Fail;

namespace {

constexpr std::int32_t kMaxOutput = 1 << 16;
constexpr std::size_t kHeaderBytes = 5;
constexpr std::uint8_t kPoison = 0xA5;
constexpr std::uint16_t kNoByteAnswers[4] = {0, 2, 0xFFFF, 0};

// The state of one run, for the context-free callbacks.
struct Run {
  const std::uint8_t* stream = nullptr;
  std::size_t stream_size = 0;
  std::size_t next = 0;           // next stream byte to hand out
  std::uint64_t reads = 0;        // read calls so far
  std::uint16_t no_byte_answer = 0;
  std::int32_t uncompressed = 0;
  std::vector<std::uint8_t> output;
};
Run g_run;

void ReadOne(void* destination, std::uint16_t count, std::uint16_t& delivered) {
  if (count != 1) Fail("read callback asked for %u bytes, not 1", count);
  ++g_run.reads;
  auto* byte = static_cast<std::uint8_t*>(destination);
  if (g_run.next < g_run.stream_size) {
    *byte = g_run.stream[g_run.next++];
    delivered = 1;
  } else {
    *byte = kPoison;
    delivered = g_run.no_byte_answer;
  }
}

void WriteOne(const void* source, std::uint16_t count, std::uint16_t& written) {
  if (count != 1) Fail("write callback handed %u bytes, not 1", count);
  if (static_cast<std::int64_t>(g_run.output.size()) >= g_run.uncompressed) {
    Fail("byte %zu delivered past the uncompressed size %d", g_run.output.size() + 1,
         g_run.uncompressed);
  }
  g_run.output.push_back(*static_cast<const std::uint8_t*>(source));
  written = 1;
}

void ExpectOutput(const fuzz_model::ModelResult& model) {
  if (g_run.output.size() != model.output.size()) {
    Fail("delivered %zu bytes, the model %zu", g_run.output.size(), model.output.size());
  }
  for (std::size_t i = 0; i < model.output.size(); ++i) {
    if (g_run.output[i] != model.output[i]) {
      Fail("output byte %zu is 0x%02X, the model has 0x%02X", i, g_run.output[i],
           model.output[i]);
    }
  }
}

void ExpectReads(std::uint64_t expected, const char* when) {
  if (g_run.reads != expected) {
    Fail("%llu read calls %s, the model makes %llu", static_cast<unsigned long long>(g_run.reads),
         when, static_cast<unsigned long long>(expected));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kHeaderBytes) return 0;
  std::int32_t uncompressed = static_cast<std::int32_t>(fuzz_check::ReadLe32(data));
  if (uncompressed > kMaxOutput) uncompressed %= kMaxOutput + 1;

  g_run = Run{};
  g_run.stream = data + kHeaderBytes;
  g_run.stream_size = size - kHeaderBytes;
  g_run.no_byte_answer = kNoByteAnswers[data[4] & 3];
  g_run.uncompressed = uncompressed;
  g_run.output.reserve(uncompressed > 0 ? static_cast<std::size_t>(uncompressed) : 0);

  fuzz_model::ModelDecoder model_decoder;
  const fuzz_model::ModelResult model =
      model_decoder.Decode(g_run.stream, g_run.stream_size, uncompressed);

  std::string error;
  bool raised = false;
  const bool fixed_callbacks = (data[4] & 4) != 0;
  try {
    if (fixed_callbacks) {
      LzhDecodeWith<ReadOne, WriteOne>(uncompressed);
    } else {
      LzhDecode(uncompressed, ReadOne, WriteOne);
    }
  } catch (const ElzhException& e) {
    raised = true;
    error = e.Message();
  } catch (const Exception& e) {
    Fail("LzhDecode raised %s \"%s\"", e.ClassName(), e.Message().c_str());
  }

  using Outcome = fuzz_model::ModelResult::Outcome;
  const std::string too_early = lzh_messages::kEndsTooEarly;
  const std::string past_end = lzh_messages::kMatchPastEnd;
  ExpectOutput(model);

  if (uncompressed <= 0) {
    if (raised) Fail("size %d raised \"%s\"", uncompressed, error.c_str());
    ExpectReads(0, "for a size of 0 or less");
    return 0;
  }

  switch (model.outcome) {
    case Outcome::kComplete:
      if (raised) Fail("a complete stream raised \"%s\"", error.c_str());
      ExpectReads(model.reads_at_end, "for a complete stream");
      break;
    case Outcome::kStarved:
      if (!raised || error != too_early) {
        Fail("a stream that ends too early gave \"%s\"", raised ? error.c_str() : "no error");
      }
      ExpectReads(model.reads_at_starvation, "when the first missing bit is used");
      break;
    case Outcome::kOverrun:
      // The length is known after the symbol; the check may come before or
      // after the position is read.
      if (!raised || error != past_end) {
        Fail("a match past the end gave \"%s\"", raised ? error.c_str() : "no error");
      }
      if (g_run.reads != model.reads_after_symbol && g_run.reads != model.reads_after_item) {
        Fail("%llu read calls at the match error, the model makes %llu or %llu",
             static_cast<unsigned long long>(g_run.reads),
             static_cast<unsigned long long>(model.reads_after_symbol),
             static_cast<unsigned long long>(model.reads_after_item));
      }
      break;
    case Outcome::kBoth:
      if (model.starved_in_symbol) {
        if (!raised || error != too_early) {
          Fail("a symbol cut short gave \"%s\"", raised ? error.c_str() : "no error");
        }
        ExpectReads(model.reads_at_starvation, "when the first missing bit is used");
      } else if (!raised || (error != too_early && error != past_end)) {
        Fail("a match cut short and past the end gave \"%s\"", raised ? error.c_str() : "no error");
      } else if (error == too_early) {
        ExpectReads(model.reads_at_starvation, "when the first missing bit is used");
      } else {
        ExpectReads(model.reads_after_symbol, "at the match error, before its position");
      }
      break;
  }
  return 0;
}
