// Fuzz target: the file decompressor over arbitrary files, through the
// in-memory fake host (no disk).
//
// Input layout:
//   byte 0     bits 0-2: one fault of the host (see Fault); bit 3: an old file
//              is already at the target path; bit 4: call Decompress (result
//              code) instead of DecompressFile (the error itself);
//   bytes 1-3  the fault's parameter, 24-bit little-endian;
//   the rest   the input file, header and body.
//
// Without a fault the outcome is predicted exactly from the header and the
// model decoder (fuzz/common): a file shorter than its header or with the
// wrong magic fails with the format's messages; a size of 0 or less gives an
// empty output; otherwise the output is exactly what the model decodes, or
// the decoder's error and no output. With a fault, the run must either
// succeed with exactly the model's output or fail with one of the errors the
// fault can cause. On every path: the input is unchanged, no handle is left
// open, both buffers are given back, no call touches a closed handle, and a
// failed run leaves no output (or, where the error comes before the output
// is created, the old file untouched).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "compress/decompress.h"
#include "fuzz/common/fuzz_check.h"
#include "fuzz/common/model_decoder.h"
#include "lzh/lzh.h"
#include "tests/support/fake_host.h"

using fuzz_check::Fail;

namespace {

constexpr std::size_t kOptionBytes = 4;
constexpr std::size_t kHeaderSize = 8;
const char kSource[] = "C:\\T\\Setup.ex_";
const char kTarget[] = "C:\\T\\Setup.exe";

enum class Fault {
  kNone,
  kReadFails,     // a read reaching an offset fails
  kDiskFull,      // the output holds only so many bytes
  kWriteFails,    // the n-th write of the output fails
  kCannotOpen,    // the input can't be opened
  kCannotCreate,  // the output can't be created
  kNoMemory,      // the n-th memory request fails
  kNone2,
};

// What a failure may leave at the target path.
enum class Leaves { kNothing, kOldFile };

struct Expected {
  // Result 1: the output bytes. Otherwise the messages allowed.
  std::optional<std::vector<std::uint8_t>> output;
  std::set<std::string> messages;
  Leaves leaves = Leaves::kNothing;
};

std::string ReadingError() { return std::string("Lzrw1 : ERROR READING FROM ") + kSource + " !"; }
std::string NotCompressed() {
  return std::string("Lzrw1 : ") + kSource + " : NOT A COMPRESSED FILE !";
}
std::string NotFound() { return std::string("Lzrw1 : Inputfile ") + kSource + " not found !"; }
std::string CannotCreate() {
  return std::string("Lzrw1 : Outputfile ") + kTarget + " can not be opened !";
}
std::string BodyReadError() { return std::string("Lzrw1/LZH : READ ERROR ON ") + kSource + " !"; }
std::string WritingError() { return std::string("Lzrw1 : ERROR WRITING TO ") + kTarget + " !"; }
const char kBufferMemory[] = "Lzrw1 : no memory for I/O Buffers !!";

// The outcome of an unfaulted run over `file`.
Expected Predict(const std::vector<std::uint8_t>& file) {
  Expected e;
  if (file.size() < 4) {
    e.messages = {ReadingError()};
    return e;
  }
  if (fuzz_check::ReadLe32(file.data()) != LzhFileMagic) {
    e.messages = {NotCompressed()};
    return e;
  }
  if (file.size() < kHeaderSize) {
    e.messages = {ReadingError()};
    return e;
  }
  const auto size = static_cast<std::int32_t>(fuzz_check::ReadLe32(file.data() + 4));
  if (size <= 0) {
    e.output = std::vector<std::uint8_t>{};
    return e;
  }
  fuzz_model::ModelDecoder model;
  const auto result = model.Decode(file.data() + kHeaderSize, file.size() - kHeaderSize, size);
  using Outcome = fuzz_model::ModelResult::Outcome;
  switch (result.outcome) {
    case Outcome::kComplete:
      e.output = result.output;
      break;
    case Outcome::kStarved:
      e.messages = {lzh_messages::kEndsTooEarly};
      break;
    case Outcome::kOverrun:
      e.messages = {lzh_messages::kMatchPastEnd};
      break;
    case Outcome::kBoth:
      e.messages = {lzh_messages::kEndsTooEarly};
      if (!result.starved_in_symbol) e.messages.insert(lzh_messages::kMatchPastEnd);
      break;
  }
  return e;
}

bool HeaderIsValid(const std::vector<std::uint8_t>& file) {
  return file.size() >= kHeaderSize && fuzz_check::ReadLe32(file.data()) == LzhFileMagic;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kOptionBytes) return 0;
  const auto fault = static_cast<Fault>(data[0] & 7);
  const bool old_target = (data[0] & 8) != 0;
  const bool use_result_code = (data[0] & 16) != 0;
  const std::uint32_t parameter = static_cast<std::uint32_t>(data[1]) |
                                  static_cast<std::uint32_t>(data[2]) << 8 |
                                  static_cast<std::uint32_t>(data[3]) << 16;
  const std::vector<std::uint8_t> file(data + kOptionBytes, data + size);
  const std::vector<std::uint8_t> old_bytes = fake::Bytes("old output");

  fake::Reset();
  fake::Host& host = fake::State();
  host.AddFile(kSource, file);
  if (old_target) host.AddFile(kTarget, old_bytes);

  // What may come out: the unfaulted outcome, widened by the fault.
  Expected e = Predict(file);
  switch (fault) {
    case Fault::kNone:
    case Fault::kNone2:
      break;
    case Fault::kReadFails:
      host.Rules(kSource).read_fails_at =
          static_cast<std::int64_t>(parameter % (file.size() + 65536));
      e.messages.insert({ReadingError(), BodyReadError()});
      break;
    case Fault::kDiskFull:
      host.Rules(kTarget).write_capacity =
          static_cast<std::int64_t>(parameter % (e.output ? e.output->size() + 1 : 65536));
      e.messages.insert(WritingError());
      break;
    case Fault::kWriteFails:
      host.Rules(kTarget).write_fails_on = 1 + static_cast<int>(parameter % 4);
      e.messages.insert(WritingError());
      break;
    case Fault::kCannotOpen:
      host.Rules(kSource).cannot_open = true;
      e = Expected{std::nullopt, {NotFound()}, Leaves::kOldFile};
      break;
    case Fault::kCannotCreate:
      host.Rules(kTarget).cannot_create = true;
      e = Expected{std::nullopt, {CannotCreate()}, Leaves::kOldFile};
      break;
    case Fault::kNoMemory:
      host.get_mem_fails_on = 1 + static_cast<int>(parameter % 4);
      if (host.get_mem_fails_on <= 2) {
        e = Expected{std::nullopt, {kBufferMemory}, Leaves::kOldFile};
      } else if (HeaderIsValid(file)) {
        // Later requests, if any, are the decoder's tables.
        e.messages.insert(lzh_messages::kNoMemory);
      }
      break;
  }

  SourcePath = kSource;
  TargetPath = kTarget;
  int result = 0;
  std::string message = "(none)";
  if (use_result_code) {
    result = Decompress();
  } else {
    try {
      result = DecompressFile();
      if (result != 1) Fail("DecompressFile answered %d", result);
    } catch (const ELzrw1Exception& error) {
      result = -1;
      message = error.Message();
    } catch (const ElzhException& error) {
      result = -1;
      message = error.Message();
    } catch (const Exception& error) {
      Fail("DecompressFile raised %s \"%s\"", error.ClassName(), error.Message().c_str());
    }
  }

  const auto target = host.FileBytes(kTarget);
  if (result == 1) {
    if (!e.output)
      Fail("succeeded where it should fail (e.g. \"%s\")", e.messages.begin()->c_str());
    if (!target) Fail("succeeded without an output file");
    if (*target != *e.output) {
      Fail("output of %zu bytes, expected %zu", target->size(), e.output->size());
    }
  } else if (result == -1) {
    // With a fault, the unfaulted success may turn into any of the fault's
    // errors; without one, only the predicted errors are allowed.
    if (e.messages.empty())
      Fail("failed where it should succeed (message \"%s\")", message.c_str());
    if (!use_result_code && e.messages.count(message) == 0) {
      Fail("unexpected message \"%s\" (e.g. \"%s\" expected)", message.c_str(),
           e.messages.begin()->c_str());
    }
    if (e.leaves == Leaves::kOldFile) {
      if (old_target ? (!target || *target != old_bytes) : target.has_value()) {
        Fail("the target was touched by a failure before it was created");
      }
    } else if (target) {
      Fail("a failed run left an output file of %zu bytes", target->size());
    }
  } else {
    Fail("Decompress answered %d", result);
  }

  const auto input = host.FileBytes(kSource);
  if (!input || *input != file) Fail("the input file was changed");
  if (host.OpenHandles() != 0) Fail("%zu handles left open", host.OpenHandles());
  if (!host.live_blocks.empty()) Fail("%zu memory blocks not given back", host.live_blocks.size());
  if (host.bad_frees != 0) Fail("%d frees of unknown blocks", host.bad_frees);
  if (host.bad_handle_calls != 0) Fail("%d calls on closed handles", host.bad_handle_calls);
  return 0;
}
