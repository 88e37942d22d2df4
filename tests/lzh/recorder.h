// Test helper: a ReadProc and a WriteProc over module-wide test state (the
// callbacks carry no context), recording every call in order, and able to
// raise an error at a chosen call; and an I/O policy over the same state that
// also answers rooms, so that matches take the decoder's direct-store paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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
  // The room that RoomIo hands out, exactly as large as the largest room
  // with its scratch (so that the sanitizers see a store past it), and the
  // rooms asked for and handed out.
  std::unique_ptr<std::uint8_t[]> room{new std::uint8_t[lzh::F + lzh::kRoomScratch]};
  std::size_t rooms_asked = 0;
  std::size_t rooms_given = 0;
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

// The I/O policy with rooms: every Read and Write is a recorded callback
// call, and a room stands for that many recorded writes. Every third room
// is refused, so the plain path and the room paths take turns; so is one
// that covers the write that is to fail.
struct RoomIo : lzh::StaticCallbackIo<RecordingRead, RecordingWrite> {
  static std::uint8_t* Room(unsigned n) {
    Recorder& r = TheRecorder();
    if (n > static_cast<unsigned>(lzh::F)) throw CallbackError{"room for more than F bytes"};
    const std::size_t first = r.output.size() + 1;  // the write of the room's first byte
    if (r.rooms_asked++ % 3 == 2) return nullptr;
    if (r.fail_write_at >= first && r.fail_write_at < first + n) return nullptr;
    ++r.rooms_given;
    return r.room.get();
  }
  static void Wrote(unsigned n) {
    Recorder& r = TheRecorder();
    for (unsigned k = 0; k < n; ++k) {
      r.output.push_back(r.room[k]);
      r.reads_before_write.push_back(r.reads);
    }
  }
};

// The two paths under test: LzhDecode, whose callbacks take every byte, and
// the decode over a policy with rooms, which stores most match bytes itself.
enum class Entry { kCallbacks, kRooms };

inline void RunDecode(Entry entry, std::int32_t size) {
  if (entry == Entry::kCallbacks) {
    LzhDecode(size, RecordingRead, RecordingWrite);
  } else {
    LzhDecodeWith(size, RoomIo{});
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
