// Test helper: a ReadProc and a WriteProc over module-wide test state (the
// callbacks carry no context), recording every call in order, and able to
// raise an error at a chosen call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lzh/lzh.h"
#include "lzh/lzh_decode_with.h"

namespace lzh_test {

struct CallbackError {
  std::string what;
};

struct Recorder {
  std::vector<std::uint8_t> input;
  std::size_t read_pos = 0;
  std::size_t reads = 0;
  std::vector<std::uint8_t> output;
  // For each output byte, the number of ReadProc calls made before it.
  std::vector<std::size_t> reads_before_write;
  // Raise CallbackError at this ReadProc / WriteProc call (1-based); 0: never.
  std::size_t fail_read_at = 0;
  std::size_t fail_write_at = 0;
  // What ReadProc reports as delivered once the input is used up.
  std::uint16_t delivered_at_end = 0;
};

inline Recorder& TheRecorder() {
  static Recorder recorder;
  return recorder;
}

inline Recorder& ResetRecorder(const std::vector<std::uint8_t>& input) {
  Recorder& r = TheRecorder();
  r = Recorder{};
  r.input = input;
  return r;
}

inline void RecordingRead(void* destination, std::uint16_t count, std::uint16_t& delivered) {
  Recorder& r = TheRecorder();
  ++r.reads;
  if (r.reads == r.fail_read_at) throw CallbackError{"read failed"};
  if (count != 1) throw CallbackError{"read of more than one byte"};
  if (r.read_pos < r.input.size()) {
    *static_cast<std::uint8_t*>(destination) = r.input[r.read_pos++];
    delivered = 1;
  } else {
    // Garbage where nothing was delivered: the decoder must not use it.
    *static_cast<std::uint8_t*>(destination) = 0xA5;
    delivered = r.delivered_at_end;
  }
}

inline void RecordingWrite(const void* source, std::uint16_t count, std::uint16_t& written) {
  Recorder& r = TheRecorder();
  if (r.output.size() + 1 == r.fail_write_at) throw CallbackError{"write failed"};
  if (count != 1) throw CallbackError{"write of other than one byte"};
  r.output.push_back(*static_cast<const std::uint8_t*>(source));
  r.reads_before_write.push_back(r.reads);
  written = count;
}

// The two entries under test.
enum class Entry { kPublic, kTemplate };

inline void RunDecode(Entry entry, std::int32_t size) {
  if (entry == Entry::kPublic) {
    LzhDecode(size, RecordingRead, RecordingWrite);
  } else {
    LzhDecodeWith<RecordingRead, RecordingWrite>(size);
  }
}

// What a decode did: its output, its reads and the error it ended with.
struct Outcome {
  std::vector<std::uint8_t> output;
  std::vector<std::size_t> reads_before_write;
  std::size_t reads = 0;
  std::string error;  // "" when it ended normally
  bool operator==(const Outcome& o) const {
    return output == o.output && reads_before_write == o.reads_before_write && reads == o.reads &&
           error == o.error;
  }
};

inline Outcome Decode(Entry entry, const std::vector<std::uint8_t>& input, std::int32_t size) {
  ResetRecorder(input);
  Outcome outcome;
  try {
    RunDecode(entry, size);
  } catch (const ElzhException& e) {
    outcome.error = e.Message();
  } catch (const CallbackError& e) {
    outcome.error = "callback: " + e.what;
  }
  const Recorder& r = TheRecorder();
  outcome.output = r.output;
  outcome.reads_before_write = r.reads_before_write;
  outcome.reads = r.reads;
  return outcome;
}

}  // namespace lzh_test
