// Fuzz target: LzhDecode over arbitrary bit streams and sizes.
//
// Input layout:
//   bytes 0-3  the uncompressed size, signed 32-bit little-endian; sizes above
//              kMaxOutput are taken modulo kMaxOutput + 1 so runs stay fast,
//              negative sizes stay as they are;
//   byte 4     bits 0-1 choose what the read callback answers once the input
//              is used up: delivered = 0, 2 or 0xFFFF (all mean "no byte");
//              bit 2 chooses the entry: LzhDecode, or LzhDecodeWith over a
//              policy that also answers rooms (RoomIo), so that matches take
//              the direct-store paths (which must behave the same);
//              bits 3-4: 1 = the read callback raises an error at its k-th
//              call, 2 = the write callback does, otherwise neither;
//   byte 5     k = (byte 5 + 1) squared, 1 to 65536;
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
// The callbacks check that every call moves exactly one byte and that no byte
// is delivered past the uncompressed size. When no byte is delivered, the byte
// area gets a poison value: a decoder that used it would produce output the
// model does not.
//
// When a callback raises, the error must come out of the decoder unchanged
// at that very call, with only model output delivered before it; the same
// input is then decoded again, and that second decode must pass all of the
// checks above (nothing of the broken decode may survive it; leaks of its
// tables are LeakSanitizer's to find).
#include <algorithm>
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
constexpr std::size_t kHeaderBytes = 6;
constexpr std::uint8_t kPoison = 0xA5;
constexpr std::uint16_t kNoByteAnswers[4] = {0, 2, 0xFFFF, 0};

// The error that a callback raises on purpose.
LAUNCHER_DECLARE_EXCEPTION(EFuzzCallbackStop, Exception);
constexpr char kStopMessage[] = "callback stops the decode";

enum class Stop { kNone, kRead, kWrite };

// The state of one run, for the context-free callbacks.
struct Run {
  const std::uint8_t* stream = nullptr;
  std::size_t stream_size = 0;
  std::size_t next = 0;     // next stream byte to hand out
  std::uint64_t reads = 0;  // read calls so far
  std::uint64_t writes = 0;
  std::uint16_t no_byte_answer = 0;
  std::int32_t uncompressed = 0;
  Stop stop = Stop::kNone;
  std::uint64_t stop_at = 0;  // the call that raises
  std::vector<std::uint8_t> output;
};
Run g_run;

void ReadOne(void* destination, std::uint16_t count, std::uint16_t& delivered) {
  if (count != 1) Fail("read callback asked for %u bytes, not 1", count);
  ++g_run.reads;
  if (g_run.stop == Stop::kRead && g_run.reads == g_run.stop_at) {
    throw EFuzzCallbackStop(kStopMessage);
  }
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
  ++g_run.writes;
  if (g_run.stop == Stop::kWrite && g_run.writes == g_run.stop_at) {
    throw EFuzzCallbackStop(kStopMessage);
  }
  if (static_cast<std::int64_t>(g_run.output.size()) >= g_run.uncompressed) {
    Fail("byte %zu delivered past the uncompressed size %d", g_run.output.size() + 1,
         g_run.uncompressed);
  }
  g_run.output.push_back(*static_cast<const std::uint8_t*>(source));
  written = 1;
}

// The same callbacks as an I/O policy that answers rooms: a room stands for
// as many write calls. Every other room is refused, so the paths mix; so is
// one that covers the write call that is to raise. The room is exactly as
// large as the largest room with its scratch, for the sanitizers to see a
// store past it. Made before the first input (a fuzzer that cannot have it
// stops there).
// NOLINTNEXTLINE(cert-err58-cpp)
std::uint8_t* const kRoom = new std::uint8_t[lzh::F + lzh::kRoomScratch];
std::uint64_t g_rooms_asked = 0;

struct RoomIo : lzh::StaticCallbackIo<ReadOne, WriteOne> {
  static std::uint8_t* Room(unsigned n) {
    if (n == 0 || n > static_cast<unsigned>(lzh::F)) Fail("room asked for %u bytes", n);
    if (g_rooms_asked++ % 2 == 1) return nullptr;
    if (g_run.stop == Stop::kWrite && g_run.stop_at > g_run.writes &&
        g_run.stop_at <= g_run.writes + n) {
      return nullptr;
    }
    return kRoom;
  }
  static void Wrote(unsigned n) {
    if (static_cast<std::int64_t>(g_run.output.size() + n) > g_run.uncompressed) {
      Fail("a room of %u bytes delivered past the uncompressed size %d", n, g_run.uncompressed);
    }
    g_run.writes += n;
    g_run.output.insert(g_run.output.end(), kRoom, kRoom + n);
  }
};

struct Outcome {
  bool raised = false;
  bool stopped = false;  // by the callback's own error
  std::string error;
};

Outcome RunDecoder(bool rooms) {
  Outcome o;
  try {
    if (rooms) {
      LzhDecodeWith(g_run.uncompressed, RoomIo{});
    } else {
      LzhDecode(g_run.uncompressed, ReadOne, WriteOne);
    }
  } catch (const EFuzzCallbackStop& e) {
    o.stopped = true;
    o.error = e.Message();
  } catch (const ElzhException& e) {
    o.raised = true;
    o.error = e.Message();
  } catch (const Exception& e) {
    Fail("LzhDecode raised %s \"%s\"", e.ClassName(), e.Message().c_str());
  }
  return o;
}

void ExpectOutput(const fuzz_model::ModelResult& model) {
  if (g_run.output.size() != model.output.size()) {
    Fail("delivered %zu bytes, the model %zu", g_run.output.size(), model.output.size());
  }
  for (std::size_t i = 0; i < model.output.size(); ++i) {
    if (g_run.output[i] != model.output[i]) {
      Fail("output byte %zu is 0x%02X, the model has 0x%02X", i, g_run.output[i], model.output[i]);
    }
  }
}

void ExpectReads(std::uint64_t expected, const char* when) {
  if (g_run.reads != expected) {
    Fail("%llu read calls %s, the model makes %llu", static_cast<unsigned long long>(g_run.reads),
         when, static_cast<unsigned long long>(expected));
  }
}

// A run that no callback broke must do exactly what the model says.
void ExpectModelOutcome(const fuzz_model::ModelResult& model, const Outcome& o) {
  const std::string too_early = lzh_messages::kEndsTooEarly;
  const std::string past_end = lzh_messages::kMatchPastEnd;
  const std::string& error = o.error;
  const char* got = o.raised ? error.c_str() : "no error";
  ExpectOutput(model);

  if (g_run.uncompressed <= 0) {
    if (o.raised) Fail("size %d raised \"%s\"", g_run.uncompressed, got);
    ExpectReads(0, "for a size of 0 or less");
    return;
  }
  using Result = fuzz_model::ModelResult::Outcome;
  switch (model.outcome) {
    case Result::kComplete:
      if (o.raised) Fail("a complete stream raised \"%s\"", got);
      ExpectReads(model.reads_at_end, "for a complete stream");
      break;
    case Result::kStarved:
      if (!o.raised || error != too_early) Fail("a stream that ends too early gave \"%s\"", got);
      ExpectReads(model.reads_at_starvation, "when the first missing bit is used");
      break;
    case Result::kOverrun:
      // The length is known after the symbol; the check may come before or
      // after the position is read.
      if (!o.raised || error != past_end) Fail("a match past the end gave \"%s\"", got);
      if (g_run.reads != model.reads_after_symbol && g_run.reads != model.reads_after_item) {
        Fail("%llu read calls at the match error, the model makes %llu or %llu",
             static_cast<unsigned long long>(g_run.reads),
             static_cast<unsigned long long>(model.reads_after_symbol),
             static_cast<unsigned long long>(model.reads_after_item));
      }
      break;
    case Result::kBoth:
      if (model.starved_in_symbol) {
        if (!o.raised || error != too_early) Fail("a symbol cut short gave \"%s\"", got);
        ExpectReads(model.reads_at_starvation, "when the first missing bit is used");
      } else if (!o.raised || (error != too_early && error != past_end)) {
        Fail("a match cut short and past the end gave \"%s\"", got);
      } else if (error == too_early) {
        ExpectReads(model.reads_at_starvation, "when the first missing bit is used");
      } else {
        ExpectReads(model.reads_after_symbol, "at the match error, before its position");
      }
      break;
  }
}

void StartRun(const std::uint8_t* data, std::size_t size, std::int32_t uncompressed, Stop stop,
              std::uint64_t stop_at) {
  g_run = Run{};
  g_rooms_asked = 0;
  g_run.stream = data + kHeaderBytes;
  g_run.stream_size = size - kHeaderBytes;
  g_run.no_byte_answer = kNoByteAnswers[data[4] & 3];
  g_run.uncompressed = uncompressed;
  g_run.stop = stop;
  g_run.stop_at = stop_at;
  g_run.output.reserve(uncompressed > 0 ? static_cast<std::size_t>(uncompressed) : 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kHeaderBytes) return 0;
  std::int32_t uncompressed = static_cast<std::int32_t>(fuzz_check::ReadLe32(data));
  if (uncompressed > kMaxOutput) uncompressed %= kMaxOutput + 1;
  const bool rooms = (data[4] & 4) != 0;
  const unsigned stop_kind = (data[4] >> 3) & 3;
  const Stop stop = stop_kind == 1 ? Stop::kRead : stop_kind == 2 ? Stop::kWrite : Stop::kNone;
  const std::uint64_t stop_at = std::uint64_t{data[5] + 1u} * (data[5] + 1u);

  fuzz_model::ModelDecoder model_decoder;
  const fuzz_model::ModelResult model =
      model_decoder.Decode(data + kHeaderBytes, size - kHeaderBytes, uncompressed);

  StartRun(data, size, uncompressed, stop, stop_at);
  const Outcome first = RunDecoder(rooms);
  if (stop == Stop::kNone) {
    if (first.stopped) Fail("a callback error came out of nowhere");
    ExpectModelOutcome(model, first);
    return 0;
  }

  const std::uint64_t calls = stop == Stop::kRead ? g_run.reads : g_run.writes;
  if (first.stopped) {
    if (first.error != kStopMessage)
      Fail("the callback's error changed to \"%s\"", first.error.c_str());
    if (calls != stop_at) {
      Fail("the callback error at call %llu came out after call %llu",
           static_cast<unsigned long long>(stop_at), static_cast<unsigned long long>(calls));
    }
    if (g_run.output.size() > model.output.size() ||
        !std::equal(g_run.output.begin(), g_run.output.end(), model.output.begin())) {
      Fail("before the callback error, %zu bytes came out that the model does not deliver",
           g_run.output.size());
    }
  } else {
    // The decode ended before the k-th call: it must be a normal one.
    if (calls >= stop_at)
      Fail("the callback error at call %llu was swallowed",
           static_cast<unsigned long long>(stop_at));
    ExpectModelOutcome(model, first);
  }

  // Once more, unbroken: nothing of the first decode may show.
  StartRun(data, size, uncompressed, Stop::kNone, 0);
  const Outcome second = RunDecoder(rooms);
  ExpectModelOutcome(model, second);
  return 0;
}
