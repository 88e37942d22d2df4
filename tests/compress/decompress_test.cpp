// The file decompressor over the fake host: results, messages, what is left
// on disk, the order of the host calls, block sizes and clean-up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "compress/decompress.h"
#include "digest/sha256.h"
#include "lzh/encode/lzh_encode.h"
#include "lzh/lzh.h"
#include "lzh/lzh_decode_with.h"
#include "tests/support/fake_host.h"
#include "tests/support/hzl_file.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Bytes = std::vector<std::uint8_t>;

const std::string kIn = "C:\\T\\in.hzl";
const std::string kOut = "C:\\T\\out.bin";

// "!HZL", the size as signed 32-bit little-endian, then the body.
Bytes Hzl(std::int32_t size, const Bytes& body) { return test_support::HzlFile(size, body); }

Bytes Encoded(const Bytes& data) {
  return Hzl(static_cast<std::int32_t>(data.size()),
             lzh::LzhEncodeBuffer(data.data(), data.size()));
}

// Deterministic data that compresses somewhat: runs, text and noise.
Bytes Sample(std::size_t size, std::uint32_t seed = 1) {
  Bytes data(size);
  std::uint32_t x = seed;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    const std::uint32_t r = x >> 16;
    data[i] = (i / 700) % 3 == 0 ? static_cast<std::uint8_t>(r)
                                 : static_cast<std::uint8_t>("hzl data "[i % 9]);
  }
  return data;
}

Bytes Spaces(std::size_t n) { return Bytes(n, ' '); }

// Each test, and each case of a table (Afresh), starts in a world and with
// a decompressor of its own, reset here: no case sees what the one before
// left in the fake host or in the decompressor's module-wide state.
class DecompressTest : public ::testing::Test {
 protected:
  void SetUp() override { StartAfresh(); }
  void TearDown() override { StartAfresh(); }

  // The fake host with C:\T and nothing in it, and the decompressor's state
  // as a caller finds it: the paths kIn and kOut, no bytes expected, no
  // digest asked for or left, the decoder's own body decoding.
  virtual void StartAfresh() {
    fake::Reset();
    fake::State().AddDirectory("C:\\T");
    SourcePath = kIn;
    TargetPath = kOut;
    g_expected_source.reset();
    g_gather_output_digest = false;
    g_output_digest.reset();
    SetBodyDecoder(nullptr);
  }

  // Runs one case, `run`, on a fresh start, and checks the clean-up after
  // it whatever came of it (a failed assertion ends `run`, not the test).
  template <typename Run>
  void Afresh(Run run) {
    StartAfresh();
    run(fake::State());
    ExpectCleanedUp();
  }

  // After every call, whatever its outcome: nothing held, nothing misused.
  static void ExpectCleanedUp() {
    const fake::Host& h = fake::State();
    EXPECT_TRUE(h.live_blocks.empty()) << "an I/O buffer was not released";
    EXPECT_EQ(h.bad_frees, 0);
    EXPECT_EQ(h.OpenHandles(), 0u) << "a file was left open";
    EXPECT_EQ(h.bad_handle_calls, 0) << "a call on a handle that was not open";
  }
  // The writes to the output, in order.
  static std::vector<std::string> Writes() { return fake::State().Calls("FileWrite"); }
};

// ---- Well-formed input -----------------------------------------------------

TEST_F(DecompressTest, SmallStreamsDecodeToTheirBytes) {
  struct Case {
    const char* name;
    Bytes file;
    std::string expected;
  };
  const Case cases[] = {
      {"one literal", Hzl(1, {0xE6, 0x80}), "A"},
      {"three literals", Hzl(3, {0xF6, 0xFB, 0xBD, 0xE0}), "abc"},
      {"match copying its own output", Hzl(9, {0xF6, 0xFB, 0xBD, 0xF1, 0xE0, 0x20}), "abcabcabc"},
      {"match from the initial spaces", Hzl(60, {0xC5, 0x00, 0x00}), std::string(60, ' ')},
      {"bytes after the stream are ignored", Hzl(3, {0xF6, 0xFB, 0xBD, 0xE0, 'j', 'u', 'n', 'k'}),
       "abc"},
      {"size 0: empty output, body never read", Hzl(0, {0xE6, 0x80}), ""},
      {"negative size: empty output", Hzl(-5, {0xE6, 0x80}), ""},
      {"size 0 without a body", Hzl(0, {}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Afresh([&](fake::Host& h) {
      h.AddFile(kIn, c.file);
      h.AddFile(kOut, "an older, longer file that must be replaced");
      EXPECT_EQ(Decompress(), 1);
      EXPECT_EQ(h.FileText(kOut), c.expected);
      EXPECT_EQ(h.FileBytes(kIn), c.file) << "input changed";
      if (c.expected.empty()) {
        // Only the two header fields were read, never a byte of the body.
        EXPECT_THAT(h.Calls("FileRead"), ElementsAre("FileRead 3 4", "FileRead 3 4"));
        EXPECT_THAT(Writes(), ElementsAre("FileWrite 4 0"));
      }
    });
  }
}

TEST_F(DecompressTest, EncoderOutputRoundTrips) {
  struct Case {
    const char* name;
    Bytes data;
  };
  const Case cases[] = {
      {"mixed 300 KB", Sample(300000)},
      {"long run of one byte", Bytes(200000, 'x')},
      {"leading spaces", Spaces(5000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Afresh([&](fake::Host& h) {
      const Bytes file = Encoded(c.data);
      h.AddFile(kIn, file);
      ASSERT_EQ(Decompress(), 1);
      EXPECT_EQ(h.FileBytes(kOut), c.data);
      // Input in whole blocks: the two header reads, one read per started
      // block of 32768 body bytes, and one more that finds the end of the file
      // (the decoder asks for one byte past the stream).
      const std::size_t body = file.size() - 8;
      std::vector<std::string> reads = {"FileRead 3 4", "FileRead 3 4"};
      for (std::size_t i = 0; i < (body + 32767) / 32768 + 1; ++i)
        reads.push_back("FileRead 3 32768");
      EXPECT_EQ(h.Calls("FileRead"), reads);
    });
  }
}

// The decoder pushes one byte per call; the output goes out in blocks of
// exactly 32768 bytes, each when the byte after a full buffer arrives, and the
// final call writes the rest (or 0 bytes).
TEST_F(DecompressTest, OutputIsWrittenIn32768ByteBlocksAndOneRest) {
  struct Case {
    std::size_t size;
    std::vector<std::string> writes;
  };
  const Case cases[] = {
      {0, {"FileWrite 4 0"}},
      {1, {"FileWrite 4 1"}},
      {32767, {"FileWrite 4 32767"}},
      {32768, {"FileWrite 4 32768"}},
      {32769, {"FileWrite 4 32768", "FileWrite 4 1"}},
      {65536, {"FileWrite 4 32768", "FileWrite 4 32768"}},
      {100000, {"FileWrite 4 32768", "FileWrite 4 32768", "FileWrite 4 32768", "FileWrite 4 1696"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Afresh([&](fake::Host& h) {
      const Bytes data = Sample(c.size, 7);
      h.AddFile(kIn, Encoded(data));
      ASSERT_EQ(Decompress(), 1);
      EXPECT_EQ(h.FileBytes(kOut), data);
      EXPECT_EQ(Writes(), c.writes);
    });
  }
}

// ---- Failures ----------------------------------------------------------------

// What the output path holds afterwards. Every case starts with an older file
// there ("OLD"), except where the create itself is what fails.
enum class Output { kUntouched, kGone };

struct Failure {
  const char* name;
  std::function<void(fake::Host&)> setup;  // the input and the fault
  const char* error_class;
  std::string message;
  Output output;
};

const Bytes kBig = Sample(100000, 3);  // more than three output blocks

std::vector<Failure> FailureTable() {
  const std::string in = kIn, out = kOut;
  auto input = [](const Bytes& file) { return [file](fake::Host& h) { h.AddFile(kIn, file); }; };
  const std::string read_from = "Lzrw1 : ERROR READING FROM " + in + " !";
  const std::string write_to = "Lzrw1 : ERROR WRITING TO " + out + " !";
  const std::string read_error = "Lzrw1/LZH : READ ERROR ON " + in + " !";
  const Bytes abc = Hzl(3, {0xF6, 0xFB, 0xBD, 0xE0});
  return {
      {"first buffer can't be had",
       [abc](fake::Host& h) { h.AddFile(kIn, abc), h.get_mem_fails_on = 1; }, "ELzrw1Exception",
       "Lzrw1 : no memory for I/O Buffers !!", Output::kUntouched},
      {"second buffer can't be had",
       [abc](fake::Host& h) { h.AddFile(kIn, abc), h.get_mem_fails_on = 2; }, "ELzrw1Exception",
       "Lzrw1 : no memory for I/O Buffers !!", Output::kUntouched},
      {"buffer can't be had, the heap says so",
       [abc](fake::Host& h) {
         h.AddFile(kIn, abc);
         h.get_mem_fails_on = 1;
         h.get_mem_throws_bad_alloc = true;
       },
       "ELzrw1Exception", "Lzrw1 : no memory for I/O Buffers !!", Output::kUntouched},
      {"input missing", [](fake::Host&) {}, "ELzrw1Exception",
       "Lzrw1 : Inputfile " + in + " not found !", Output::kUntouched},
      {"input can't be opened",
       [abc](fake::Host& h) { h.AddFile(kIn, abc), h.Rules(kIn).cannot_open = true; },
       "ELzrw1Exception", "Lzrw1 : Inputfile " + in + " not found !", Output::kUntouched},
      {"input is a directory", [](fake::Host& h) { h.AddDirectory(kIn); }, "ELzrw1Exception",
       "Lzrw1 : Inputfile " + in + " not found !", Output::kUntouched},
      {"empty input", input({}), "ELzrw1Exception", read_from, Output::kGone},
      {"header cut after 2 bytes", input(test_support::Cut(Hzl(1, {}), 2)), "ELzrw1Exception",
       read_from, Output::kGone},
      {"header cut after 4 bytes", input(test_support::Cut(Hzl(1, {}), 4)), "ELzrw1Exception",
       read_from, Output::kGone},
      {"header cut after 6 bytes", input(test_support::Cut(Hzl(1, {}), 6)), "ELzrw1Exception",
       read_from, Output::kGone},
      {"magic can't be read",
       [abc](fake::Host& h) { h.AddFile(kIn, abc), h.Rules(kIn).read_fails_at = 0; },
       "ELzrw1Exception", read_from, Output::kGone},
      {"size can't be read",
       [abc](fake::Host& h) { h.AddFile(kIn, abc), h.Rules(kIn).read_fails_at = 4; },
       "ELzrw1Exception", read_from, Output::kGone},
      {"wrong magic", input({'!', 'H', 'Z', 'X', 3, 0, 0, 0, 0xF6, 0xFB, 0xBD, 0xE0}),
       "ELzrw1Exception", "Lzrw1 : " + in + " : NOT A COMPRESSED FILE !", Output::kGone},
      {"magic in the wrong byte order", input({'L', 'Z', 'H', '!', 3, 0, 0, 0}), "ELzrw1Exception",
       "Lzrw1 : " + in + " : NOT A COMPRESSED FILE !", Output::kGone},
      {"first body read fails",
       [abc](fake::Host& h) { h.AddFile(kIn, abc), h.Rules(kIn).read_fails_at = 9; },
       "ELzrw1Exception", read_error, Output::kGone},
      {"body read fails after the first block",
       [](fake::Host& h) {
         h.AddFile(kIn, Encoded(kBig));
         h.Rules(kIn).read_fails_at = 8 + 32768 + 1;
       },
       "ELzrw1Exception", read_error, Output::kGone},
      {"first block write fails",
       [](fake::Host& h) { h.AddFile(kIn, Encoded(kBig)), h.Rules(kOut).write_fails_on = 1; },
       "ELzrw1Exception", write_to, Output::kGone},
      {"a block write falls short",
       [](fake::Host& h) { h.AddFile(kIn, Encoded(kBig)), h.Rules(kOut).write_capacity = 40000; },
       "ELzrw1Exception", write_to, Output::kGone},
      {"the final write falls short",
       [](fake::Host& h) {
         h.AddFile(kIn, Encoded(kBig));
         h.Rules(kOut).write_capacity = 3 * 32768 + 10;
       },
       "ELzrw1Exception", write_to, Output::kGone},
      {"the only write fails",
       [abc](fake::Host& h) { h.AddFile(kIn, abc), h.Rules(kOut).write_fails_on = 1; },
       "ELzrw1Exception", write_to, Output::kGone},
      {"stream ends too early: size 2,147,483,647, body of 2 bytes",
       input(Hzl(2147483647, {0xE6, 0x80})), "ElzhException",
       "LZH : Compressed data ends too early", Output::kGone},
      {"body missing", input(Hzl(60, {})), "ElzhException", "LZH : Compressed data ends too early",
       Output::kGone},
      {"last match runs past the size", input(Hzl(5, {0xFE, 0xC9, 0x80, 0x00})), "ElzhException",
       "LZH : Match runs past the uncompressed size", Output::kGone},
  };
}

// Runs DecompressFile and answers "Class: message", or "returned N".
std::string Outcome() {
  try {
    return "returned " + std::to_string(DecompressFile());
  } catch (const Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message();
  }
}

TEST_F(DecompressTest, EveryFailureHasItsMessageAndItsEffectOnTheOutput) {
  for (const Failure& f : FailureTable()) {
    SCOPED_TRACE(f.name);
    for (const bool through_decompress : {false, true}) {
      Afresh([&](fake::Host& h) {
        h.AddFile(kOut, "OLD");
        f.setup(h);
        const auto input_before = h.FileBytes(kIn);
        if (through_decompress) {
          EXPECT_EQ(Decompress(), -1);
        } else {
          EXPECT_EQ(Outcome(), std::string(f.error_class) + ": " + f.message);
        }
        if (f.output == Output::kUntouched) {
          EXPECT_EQ(h.FileText(kOut), "OLD");
          EXPECT_EQ(h.CountCalls("FileCreate"), 0u);
        } else {
          EXPECT_FALSE(h.FileExists(kOut));
          EXPECT_EQ(h.CountCalls("FileDelete " + kOut), 1u);
        }
        EXPECT_EQ(h.FileBytes(kIn), input_before) << "input changed";
      });
    }
  }
}

TEST_F(DecompressTest, OutputThatCannotBeCreatedIsNotCreatedAndTheInputIsClosed) {
  fake::Host& h = fake::State();
  h.AddFile(kIn, Hzl(1, {0xE6, 0x80}));
  h.Rules(kOut).cannot_create = true;
  EXPECT_EQ(Outcome(), "ELzrw1Exception: Lzrw1 : Outputfile " + kOut + " can not be opened !");
  EXPECT_FALSE(h.FileExists(kOut));
  EXPECT_EQ(h.CountCalls("FileDelete"), 0u);
  ExpectCleanedUp();
}

TEST_F(DecompressTest, OutputHeldOpenElsewhereStaysAsItIs) {
  fake::Host& h = fake::State();
  h.AddFile(kIn, Hzl(1, {0xE6, 0x80}));
  h.AddFile(kOut, "OLD");
  h.Rules(kOut).locked = true;
  EXPECT_EQ(Decompress(), -1);
  EXPECT_EQ(h.FileText(kOut), "OLD");
}

TEST_F(DecompressTest, TooEarlyEndOfAHugeDeclaredSizeStopsBeforeAnyBlockIsWritten) {
  fake::Host& h = fake::State();
  h.AddFile(kIn, Hzl(2147483647, {0xF6, 0xFB, 0xBD, 0xE0}));
  EXPECT_EQ(Outcome(), "ElzhException: LZH : Compressed data ends too early");
  EXPECT_TRUE(Writes().empty()) << "no block may be written for a stream this short";
  EXPECT_LE(h.CountCalls("FileRead"), 6u) << "the end of the input must end the decode";
  EXPECT_FALSE(h.FileExists(kOut));
  ExpectCleanedUp();
}

// The host calls in order, for the three shapes of the clean-up.
TEST_F(DecompressTest, CleanUpRunsInItsFixedOrder) {
  struct Case {
    const char* name;
    std::function<void(fake::Host&)> setup;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"success: input closed, output closed, buffers released",
       [](fake::Host& h) {
         h.AddFile(kIn, Hzl(1, {0xE6, 0x80}));
       },
       {"GetMem 32784", "GetMem 32784", "FileOpen " + kIn, "FileCreate " + kOut, "FileRead 3 4",
        "FileRead 3 4", "FileRead 3 32768", "FileRead 3 32768", "FileWrite 4 1", "FileFlush 3",
        "FileClose 3", "FileFlush 4", "FileClose 4", "FreeMem 32784", "FreeMem 32784"}},
      {"error after both files were opened: output closed unflushed and deleted first",
       [](fake::Host& h) { h.AddFile(kIn, "!HZX1234"); },
       {"GetMem 32784", "GetMem 32784", "FileOpen " + kIn, "FileCreate " + kOut, "FileRead 3 4",
        "FileClose 4", "FileDelete " + kOut, "FileFlush 3", "FileClose 3", "FreeMem 32784",
        "FreeMem 32784"}},
      {"output can't be created: input closed",
       [](fake::Host& h) {
         h.AddFile(kIn, Hzl(1, {0xE6, 0x80}));
         h.Rules(kOut).cannot_create = true;
       },
       {"GetMem 32784", "GetMem 32784", "FileOpen " + kIn, "FileCreate " + kOut, "FileFlush 3",
        "FileClose 3", "FreeMem 32784", "FreeMem 32784"}},
      {"input missing: output never created",
       [](fake::Host&) {},
       {"GetMem 32784", "GetMem 32784", "FileOpen " + kIn, "FreeMem 32784", "FreeMem 32784"}},
      {"second buffer can't be had: no file touched, first buffer given back",
       [](fake::Host& h) {
         h.AddFile(kIn, Hzl(1, {0xE6, 0x80}));
         h.get_mem_fails_on = 2;
       },
       {"GetMem 32784", "GetMem 32784", "FreeMem 32784"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Afresh([&](fake::Host& h) {
      c.setup(h);
      Decompress();
      EXPECT_THAT(h.log, ElementsAreArray(c.log));
    });
  }
}

// Errors of the decoder's own tables pass on unchanged, and the half-written
// output goes as for every decoding error.
TEST_F(DecompressTest, DecoderTableErrorsPassThroughAndDeleteTheOutput) {
  struct Case {
    const char* name;
    lzh::TableMemory memory;
    std::string message;
  };
  static int obtained = 0;
  const Case cases[] = {
      {"a table can't be had",
       {[](std::size_t) -> void* { return nullptr; }, [](void*) { return true; }},
       "LZH : Cannot get memory for dictionary tables"},
      {"a table can't be given back",
       {[](std::size_t bytes) -> void* {
          ++obtained;
          return std::malloc(bytes);
        },
        [](void* block) {
          std::free(block);
          return false;
        }},
       "LZH : Error freeing memory for dictionary tables"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Afresh([&](fake::Host& h) {
      h.AddFile(kIn, Hzl(9, {0xF6, 0xFB, 0xBD, 0xF1, 0xE0, 0x20}));
      h.AddFile(kOut, "OLD");
      const lzh::TableMemory previous = lzh::SetTableMemory(c.memory);
      const std::string outcome = Outcome();
      lzh::SetTableMemory(previous);
      EXPECT_EQ(outcome, "ElzhException: " + c.message);
      EXPECT_FALSE(h.FileExists(kOut));
    });
  }
  EXPECT_GT(obtained, 0);
}

// Bytes still waiting in OutputBuffer when an error comes are dropped, not
// written: the output is closed without its last block.
TEST_F(DecompressTest, ErrorDuringDecodingDropsWaitingBytes) {
  fake::Host& h = fake::State();
  h.AddFile(kIn, Encoded(kBig));
  h.Rules(kIn).read_fails_at = 8 + 32768 + 1;  // second body block
  EXPECT_EQ(Decompress(), -1);
  for (const std::string& write : Writes()) EXPECT_EQ(write, "FileWrite 4 32768");
  EXPECT_EQ(h.CountCalls("FileFlush 4"), 0u);
}

// Nothing but the paths survives a call: a failure part-way leaves no stale
// positions or fill for the next call.
TEST_F(DecompressTest, EachCallStartsAfresh) {
  fake::Host& h = fake::State();
  h.AddFile(kIn, Encoded(kBig));
  h.Rules(kIn).read_fails_at = 8 + 32768 + 1;
  EXPECT_EQ(Decompress(), -1);
  h.Rules(kIn).read_fails_at = -1;
  EXPECT_EQ(Decompress(), 1);
  EXPECT_EQ(h.FileBytes(kOut), kBig);
  h.AddFile("C:\\T\\small.hzl", Hzl(3, {0xF6, 0xFB, 0xBD, 0xE0}));
  SourcePath = "C:\\T\\small.hzl";
  TargetPath = "C:\\T\\small.out";
  EXPECT_EQ(Decompress(), 1);
  EXPECT_EQ(h.FileText("C:\\T\\small.out"), "abc");
  EXPECT_EQ(h.FileBytes(kOut), kBig) << "the earlier output is not touched";
  EXPECT_EQ(SourcePath, "C:\\T\\small.hzl");  // read, never changed
  EXPECT_EQ(TargetPath, "C:\\T\\small.out");
  ExpectCleanedUp();
}

// ---- ReadBytes and WriteBytes on their own ---------------------------------
//
// They run in place of the decoder inside a real DecompressFile (buffers
// reserved, files open, both buffers empty), driven by a script of counts.

// One call of a script and what it must do: deliver (or, for WriteBytes,
// report written) so many bytes and make exactly these host calls.
struct IoStep {
  std::uint16_t count;
  std::uint16_t result;
  std::vector<std::string> calls;
};

// The script of the running case and what came of it (the body decoders
// carry no context, like the callbacks).
struct IoScript {
  std::vector<IoStep> steps;
  std::vector<std::uint16_t> results;
  std::vector<std::vector<std::string>> calls;
  Bytes delivered;  // by ReadBytes, in order
  Bytes handed;     // to WriteBytes, in order
};
IoScript g_script;

// The host calls since `from`, of the reads and writes of the body.
std::vector<std::string> BlockCallsSince(std::size_t from) {
  std::vector<std::string> calls;
  const std::vector<std::string>& log = fake::State().log;
  for (std::size_t i = from; i < log.size(); ++i) {
    if (log[i].rfind("FileRead", 0) == 0 || log[i].rfind("FileWrite", 0) == 0)
      calls.push_back(log[i]);
  }
  return calls;
}

void RunReadScript(std::int32_t) {
  Bytes destination(IoBufferSize);
  for (const IoStep& step : g_script.steps) {
    const std::size_t before = fake::State().log.size();
    std::uint16_t delivered = 0xBEEF;
    ReadBytes(destination.data(), step.count, delivered);
    g_script.results.push_back(delivered);
    g_script.calls.push_back(BlockCallsSince(before));
    if (delivered <= step.count) {
      g_script.delivered.insert(g_script.delivered.end(), destination.begin(),
                                destination.begin() + delivered);
    }
  }
}

// Byte k of everything handed to WriteBytes.
std::uint8_t Handed(std::size_t k) { return static_cast<std::uint8_t>(k * 7 + k / 251); }

void RunWriteScript(std::int32_t) {
  for (const IoStep& step : g_script.steps) {
    Bytes source(step.count);
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = Handed(g_script.handed.size() + i);
    const std::size_t before = fake::State().log.size();
    std::uint16_t written = 0xBEEF;
    WriteBytes(source.data(), step.count, written);
    g_script.results.push_back(written);
    g_script.calls.push_back(BlockCallsSince(before));
    g_script.handed.insert(g_script.handed.end(), source.begin(), source.end());
  }
}

class BufferedIoTest : public DecompressTest {
 protected:
  void StartAfresh() override {
    DecompressTest::StartAfresh();
    g_script = IoScript{};
  }
  // Runs `steps` through `body` inside DecompressFile on `file`.
  static void RunScript(BodyDecoder body, const Bytes& file, const std::vector<IoStep>& steps) {
    g_script = IoScript{};
    g_script.steps = steps;
    fake::State().AddFile(kIn, file);
    SetBodyDecoder(body);
    ASSERT_EQ(Decompress(), 1);
    SetBodyDecoder(nullptr);
    ASSERT_EQ(g_script.results.size(), steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "call " << i + 1 << ", count " << steps[i].count);
      EXPECT_EQ(g_script.results[i], steps[i].result);
      EXPECT_EQ(g_script.calls[i], steps[i].calls);
    }
  }
};

// A body of 70000 bytes behind the header: two whole blocks and 4464 bytes.
constexpr std::size_t kBodySize = 70000;
Bytes Body() {
  Bytes body(kBodySize);
  for (std::size_t i = 0; i < body.size(); ++i)
    body[i] = static_cast<std::uint8_t>(i * 13 + i / 509);
  return body;
}

TEST_F(BufferedIoTest, ReadBytesDeliversByItsRules) {
  const std::string block = "FileRead 3 32768";
  struct Case {
    const char* name;  // and the fault it would catch
    std::vector<IoStep> steps;
  };
  const Case cases[] = {
      {"the first call reads a whole block", {{1, 1, {block}}, {1, 1, {}}}},
      {"a count that reaches exactly to the last buffered byte reads nothing",
       {{100, 100, {block}}, {32668, 32668, {}}, {1, 1, {block}}}},
      {"one byte more than is buffered: the unread ones move to the front, the rest of the block "
       "is read",
       {{100, 100, {block}},
        {32669, 32669, {"FileRead 3 100"}},
        {32768, 32768, {"FileRead 3 32669"}}}},
      {"all handed out: the next call reads a whole block",
       {{32768, 32768, {block}}, {1, 1, {block}}, {32767, 32767, {}}, {5, 5, {block}}}},
      {"a short last block is handed out as it is, then 0 on every call, each trying the file "
       "again",
       {{32768, 32768, {block}},
        {32768, 32768, {block}},
        {32768, 4464, {block}},
        {1, 0, {block}},
        {7, 0, {block}}}},
      {"unread bytes and a file at its end: those bytes, fewer than asked",
       {{32768, 32768, {block}},
        {32768, 32768, {block}},
        {10, 10, {block}},
        {5000, 4454, {"FileRead 3 28314"}},
        {1, 0, {block}}}},
      {"count 0 with nothing buffered fetches a block and delivers nothing",
       {{0, 0, {block}}, {3, 3, {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Afresh([&](fake::Host&) {
      const Bytes body = Body();
      RunScript(RunReadScript, Hzl(0, body), c.steps);
      // No byte is skipped or handed out twice, the moved ones included.
      ASSERT_LE(g_script.delivered.size(), body.size());
      EXPECT_TRUE(std::equal(g_script.delivered.begin(), g_script.delivered.end(), body.begin()));
    });
  }
}

TEST_F(BufferedIoTest, WriteBytesWritesWholeBlocksByItsRules) {
  const std::string block = "FileWrite 4 32768";
  using Ranges =
      std::vector<std::pair<std::size_t, std::size_t>>;  // [first, last) of the handed bytes
  struct Case {
    const char* name;  // and the fault it would catch
    std::vector<IoStep> steps;
    std::string final_write;  // by DecodeBody's count-0 call
    Ranges file;
  };
  const Case cases[] = {
      {"nothing handed over: the final call writes 0 bytes", {}, "FileWrite 4 0", {}},
      {"a count that fills the buffer exactly waits",
       {{100, 100, {}}, {32668, 32668, {}}},
       block,
       {{0, 32768}}},
      {"one byte more than fits: the waiting bytes go first",
       {{100, 100, {}}, {32669, 32669, {"FileWrite 4 100"}}},
       "FileWrite 4 32669",
       {{0, 32769}}},
      {"a byte after a full buffer writes it out first",
       {{32768, 32768, {}}, {1, 1, {block}}},
       "FileWrite 4 1",
       {{0, 32769}}},
      {"the largest count twice",
       {{32768, 32768, {}}, {32768, 32768, {block}}},
       block,
       {{0, 65536}}},
      {"count 0 writes what waits, keeps it waiting and leaves written alone",
       {{5, 5, {}}, {0, 0xBEEF, {"FileWrite 4 5"}}, {3, 3, {}}},
       "FileWrite 4 8",
       {{0, 5}, {0, 8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Afresh([&](fake::Host& h) {
      RunScript(RunWriteScript, Hzl(0, {}), c.steps);
      const std::vector<std::string> writes = Writes();
      ASSERT_FALSE(writes.empty());
      EXPECT_EQ(writes.back(), c.final_write);
      Bytes expected;
      for (const auto& [first, last] : c.file) {
        for (std::size_t k = first; k < last; ++k) expected.push_back(Handed(k));
      }
      EXPECT_EQ(h.FileBytes(kOut), expected);
    });
  }
}

// ---- The decode over the buffers against the plain callbacks ----------------

void DecodeThroughCallbacks(std::int32_t size) { LzhDecode(size, ReadBytes, WriteBytes); }

// What one run did: its outcome, every host call in order, the output.
struct RunRecord {
  std::string outcome;
  std::vector<std::string> log;
  std::optional<Bytes> output;
};

// DecodeBody makes exactly the host calls that LzhDecode(size, ReadBytes,
// WriteBytes) makes on the same file, with the same result and output, on
// files that end well and on files whose decode or I/O fails part-way.
TEST_F(BufferedIoTest, DecodeBodyMakesTheHostCallsOfLzhDecodeOverReadBytesAndWriteBytes) {
  const Bytes mixed = Encoded(Sample(100000, 3));
  struct Case {
    const char* name;
    Bytes file;
    std::function<void(fake::Host&)> rules;
  };
  const auto none = [](fake::Host&) {};
  const Case cases[] = {
      {"several blocks both ways", mixed, none},
      {"output of exactly one block", Encoded(Sample(32768, 4)), none},
      {"output one byte past a block", Encoded(Sample(32769, 5)), none},
      {"one byte value over and over: matches that overlap their output",
       Encoded(Bytes(90000, 'x')), none},
      {"leading spaces", Encoded(Spaces(40000)), none},
      {"size 0", Hzl(0, {0xE6, 0x80}), none},
      {"stream cut short", Bytes(mixed.begin(), mixed.begin() + 20000), none},
      {"last match runs past the size", Hzl(5, {0xFE, 0xC9, 0x80, 0x00}), none},
      {"disk full in the second block", mixed,
       [](fake::Host& h) { h.Rules(kOut).write_capacity = 40000; }},
      {"read error in the second block", mixed,
       [](fake::Host& h) { h.Rules(kIn).read_fails_at = 8 + 40000; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunRecord runs[2];
    for (const bool plain : {false, true}) {
      Afresh([&](fake::Host& h) {
        h.AddFile(kIn, c.file);
        c.rules(h);
        SetBodyDecoder(plain ? DecodeThroughCallbacks : nullptr);
        RunRecord& run = runs[plain ? 1 : 0];
        run.outcome = Outcome();
        SetBodyDecoder(nullptr);
        run.log = h.log;
        run.output = h.FileBytes(kOut);
      });
    }
    EXPECT_EQ(runs[0].outcome, runs[1].outcome);
    EXPECT_EQ(runs[0].log, runs[1].log);
    EXPECT_EQ(runs[0].output, runs[1].output);
    EXPECT_GT(runs[0].log.size(), 8u);  // buffers, files, header and body were dealt with
  }
}

// ---- The output's digest, the digest-only decode, the expected input -----------

digest::Sha256Digest DigestOf(const Bytes& bytes) {
  return digest::Sha256Of(bytes.data(), bytes.size());
}

// Gathered block by block as the blocks are written, when the caller asks
// for it: whatever the block boundaries, it is the digest of the whole
// output.
TEST_F(DecompressTest, OutputDigestIsThatOfTheBytesWritten) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{32768},
                                 std::size_t{32769}, std::size_t{100000}}) {
    SCOPED_TRACE(size);
    Afresh([&](fake::Host& h) {
      g_gather_output_digest = true;
      const Bytes data = Sample(size, static_cast<std::uint32_t>(size) + 7);
      h.AddFile(kIn, Encoded(data));
      EXPECT_EQ(Decompress(), 1);
      EXPECT_EQ(h.FileBytes(kOut), data);
      EXPECT_EQ(g_output_digest, DigestOf(data));
    });
  }
}

// Not asked for (the tools): the same output, and no digest at all. A call
// that fails, or one that does not gather, never leaves the digest of an
// earlier output behind, where a caller could take it for this one's.
TEST_F(DecompressTest, TheDigestIsGatheredOnlyWhenAskedForAndNeverLeftOver) {
  const Bytes data = Sample(70000, 11);
  const Bytes encoded = Encoded(data);
  const struct {
    const char* what;
    bool asked;
    Bytes input;
    int (*call)();
    int result;
    bool digest;
  } cases[] = {
      {"DecompressFile, not asked", false, encoded, DecompressFile, 1, false},
      {"DecompressFile, asked", true, encoded, DecompressFile, 1, true},
      {"Decompress, asked, input cut short", true, Bytes(encoded.begin(), encoded.begin() + 7),
       Decompress, -1, false},
      {"Decompress, asked, not compressed", true, fake::Bytes("plain text, not HZL"), Decompress,
       -1, false},
      {"DecompressToDigest, not asked", false, encoded, DecompressToDigest, 1, true},
      {"DecompressToDigest, not compressed", false, fake::Bytes("plain text, not HZL"),
       DecompressToDigest, -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Afresh([&](fake::Host& h) {
      // A digest from an earlier, successful call that gathered one.
      h.AddFile(kIn, Encoded(Sample(100, 2)));
      ASSERT_EQ(DecompressToDigest(), 1);
      ASSERT_TRUE(g_output_digest.has_value());

      h.AddFile(kIn, c.input);
      g_gather_output_digest = c.asked;
      EXPECT_EQ(c.call(), c.result);
      g_gather_output_digest = false;
      if (c.digest) {
        EXPECT_EQ(g_output_digest, DigestOf(data));
      } else {
        EXPECT_FALSE(g_output_digest.has_value());
      }
      if (c.call != DecompressToDigest && c.result == 1) {
        EXPECT_EQ(fake::State().FileBytes(kOut), data);
      }
    });
  }
}

// The same decode, the same buffers and reads, but no output file at all:
// an existing one stays as it was, even one that cannot be created.
TEST_F(DecompressTest, DecompressToDigestDecodesWithoutAnyFile) {
  const Bytes data = Sample(70000, 3);
  const Bytes encoded = Encoded(data);
  fake::Host& h = fake::State();
  h.AddFile(kIn, encoded);
  h.AddFile(kOut, "OLD");
  h.Rules(kOut).cannot_create = true;
  EXPECT_EQ(DecompressToDigest(), 1);
  EXPECT_EQ(g_output_digest, DigestOf(data));
  EXPECT_EQ(h.FileText(kOut), "OLD");
  EXPECT_EQ(h.CountCalls("FileCreate"), 0u);
  EXPECT_EQ(h.CountCalls("FileWrite"), 0u);
  EXPECT_EQ(h.CountCalls("FileDelete"), 0u);
  EXPECT_EQ(h.CountCalls("FileOpen " + kIn), 1u);
  EXPECT_EQ(h.CountCalls("GetMem 32784"), 2u);
  ExpectCleanedUp();
  // A file the decoder refuses gives -1 and, again, no file.
  const struct {
    const char* what;
    Bytes input;
  } failures[] = {
      {"not compressed", fake::Bytes("plain text, not HZL")},
      {"cut short", Bytes(encoded.begin(), encoded.begin() + 300)},
      {"header only", Hzl(5, {})},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.what);
    Afresh([&](fake::Host&) {  // the same world as `h`
      h.AddFile(kIn, f.input);
      EXPECT_EQ(DecompressToDigest(), -1);
      EXPECT_FALSE(h.FileExists(kOut));
      EXPECT_EQ(h.CountCalls("FileCreate"), 0u);
    });
  }
  Afresh([&](fake::Host&) {
    EXPECT_EQ(DecompressToDigest(), -1) << "no input at all";
    h.AddFile(kIn, Encoded(data));
    h.get_mem_fails_on = h.get_mem_calls + 2;  // the second buffer
    EXPECT_EQ(DecompressToDigest(), -1) << "no memory for the buffers";
  });
}

// The input is compared with the bytes it must hold, through its own
// handle, before anything is decoded or created; then read from its start.
TEST_F(DecompressTest, InputIsComparedWithTheExpectedBytesFirst) {
  const Bytes data = Sample(50000, 5);
  const Bytes file = Encoded(data);
  Bytes changed = file;
  changed[file.size() / 2] ^= 1;
  const Bytes shorter(file.begin(), file.end() - 1);
  Bytes longer = file;
  longer.push_back(0);
  const struct {
    const char* what;
    Bytes on_disk;
    int read_fails_at;
    bool decoded;
  } cases[] = {
      {"the very bytes", file, -1, true},
      {"one bit changed", changed, -1, false},
      {"one byte short", shorter, -1, false},
      {"one byte more", longer, -1, false},
      {"a read that fails while comparing", file, 40000, false},
  };
  for (const auto& c : cases) {
    for (const bool to_digest : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (to_digest ? ", digest only" : ", into the file"));
      Afresh([&](fake::Host& h) {
        g_gather_output_digest = true;
        h.AddFile(kIn, c.on_disk);
        h.AddFile(kOut, "OLD");
        h.Rules(kIn).read_fails_at = c.read_fails_at;
        g_expected_source = SourceBytes{file.data(), static_cast<std::uint32_t>(file.size())};
        if (to_digest) {
          EXPECT_EQ(DecompressToDigest(), c.decoded ? 1 : -1);
        } else {
          EXPECT_EQ(Outcome(), c.decoded
                                   ? "returned 1"
                                   : "ELzrw1Exception: Lzrw1 : Inputfile " + kIn + " not found !");
        }
        if (c.decoded) {
          EXPECT_EQ(g_output_digest, DigestOf(data));
          EXPECT_THAT(h.Calls("FileSeek"), ElementsAre("FileSeek 3 0"));
        } else {
          EXPECT_EQ(h.CountCalls("FileCreate"), 0u) << "the output was touched";
          EXPECT_EQ(h.CountCalls("FileSeek"), 0u);
        }
        EXPECT_EQ(h.FileText(kOut),
                  !c.decoded || to_digest ? "OLD" : std::string(data.begin(), data.end()));
      });
    }
  }
}

// More than the buffer can ever hold is refused before anything is copied.
TEST_F(DecompressTest, WriteBytesRefusesMoreThanTheBufferHolds) {
  const Bytes block(IoBufferSize + 1, 'x');
  std::uint16_t written = 7;
  try {
    WriteBytes(block.data(), static_cast<std::uint16_t>(block.size()), written);
    ADD_FAILURE() << "no error";
  } catch (const ELzrw1Exception& e) {
    EXPECT_EQ(e.Message(), "Lzrw1 : ERROR WRITING TO " + kOut + " !");
  }
  EXPECT_EQ(written, 7) << "written is set only for what was taken";
  EXPECT_THROW(WriteBytes(block.data(), 65535, written), ELzrw1Exception);
}

}  // namespace

namespace {

// The body of one call of the decoder that hands WriteBytes `g_oversized_count`
// bytes at once, as a faulty decoder might.
std::uint16_t g_oversized_count = 0;
void DecodeOversizedWrite(std::int32_t /*uncompressed_size*/) {
  static const Bytes kBlock(65535, 'x');
  std::uint16_t written = 7;
  WriteBytes(kBlock.data(), g_oversized_count, written);
}

// The guard inside a real decompression: more than the buffer holds is
// refused before anything is copied or written, with the write error, and
// the half-made output is deleted; no call reaches a handle that is not open.
TEST_F(DecompressTest, OversizedWriteInsideADecompressionIsRefusedBeforeAnyWrite) {
  for (const std::uint16_t count :
       {static_cast<std::uint16_t>(IoBufferSize + 1), static_cast<std::uint16_t>(IoBufferSize + 16),
        static_cast<std::uint16_t>(65535)}) {
    SCOPED_TRACE(count);
    Afresh([&](fake::Host& h) {
      h.AddFile(kIn, Encoded(Sample(100)));
      g_oversized_count = count;
      SetBodyDecoder(DecodeOversizedWrite);
      try {
        DecompressFile();
        ADD_FAILURE() << "no error";
      } catch (const ELzrw1Exception& e) {
        EXPECT_EQ(e.Message(), "Lzrw1 : ERROR WRITING TO " + kOut + " !");
      }
      SetBodyDecoder(nullptr);
      EXPECT_EQ(h.CountCalls("FileCreate"), 1u);
      EXPECT_THAT(Writes(), ElementsAre()) << "written";
      EXPECT_FALSE(h.FileExists(kOut));
    });
  }
}

}  // namespace
