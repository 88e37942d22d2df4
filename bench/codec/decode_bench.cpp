// The decoder through its public entry points, timed: LzhDecode over
// callbacks that hand out and take one byte per call from memory, and
// DecompressFile from a "!HZL" file into a file of a work folder, through
// the host of the build (POSIX natively, Win32 in the Windows build, run
// under Wine). Each output is compared with the original, untimed.
//
//   decode_bench ORIGINAL HZL_FILE WORK_DIR [REPEATS]     (default 5)
//
// Prints one line per repeat, "repeat K: LzhDecode S s  DecompressFile S s",
// then the fastest and the median of each entry. It uses nothing but the
// public headers, so that the same source builds against any revision of
// the decoder (bench/codec/compare.sh). Prints figures; passes or fails
// nothing (it exits 1 when an output differs from the original).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compress/decompress.h"
#include "lzh/lzh.h"
#include "timing.h"  // beside this file (see there)

namespace {

using codec_bench::Bytes;
using codec_bench::Clock;
using codec_bench::SecondsSince;

constexpr char kProgram[] = "decode_bench";
constexpr std::size_t kHeaderSize = 8;  // "!HZL" and the uncompressed size

// The stream and the output of the running LzhDecode, for the callbacks.
const std::uint8_t* g_in_data = nullptr;
std::size_t g_in_size = 0;
std::size_t g_in_pos = 0;
std::uint8_t* g_out_data = nullptr;
std::size_t g_out_size = 0;
std::size_t g_out_pos = 0;

void ReadOne(void* destination, std::uint16_t count, std::uint16_t& delivered) {
  if (count != 1 || g_in_pos == g_in_size) {
    delivered = 0;
    return;
  }
  *static_cast<std::uint8_t*>(destination) = g_in_data[g_in_pos++];
  delivered = 1;
}

[[noreturn]] void Fail(const std::string& what) { codec_bench::Fail(kProgram, what); }

void WriteOne(const void* source, std::uint16_t count, std::uint16_t& written) {
  if (g_out_pos + count > g_out_size) Fail("LzhDecode wrote past the end of the output");
  std::memcpy(g_out_data + g_out_pos, source, count);
  g_out_pos += count;
  written = count;
}

Bytes ReadFile(const std::string& path) { return codec_bench::ReadFile(kProgram, path); }

double TimeLzhDecode(const Bytes& file, const Bytes& original, Bytes& out) {
  g_in_data = file.data() + kHeaderSize;
  g_in_size = file.size() - kHeaderSize;
  g_in_pos = 0;
  g_out_data = out.data();
  g_out_size = out.size();
  g_out_pos = 0;
  const Clock::time_point start = Clock::now();
  LzhDecode(static_cast<std::int32_t>(original.size()), ReadOne, WriteOne);
  const double took = SecondsSince(start);
  if (g_out_pos != original.size() || std::memcmp(out.data(), original.data(), g_out_pos) != 0) {
    Fail("LzhDecode gave other bytes than the original");
  }
  return took;
}

double TimeDecompressFile(const std::string& source, const std::string& target,
                          const Bytes& original) {
  SourcePath = source;
  TargetPath = target;
  const Clock::time_point start = Clock::now();
  const int result = DecompressFile();
  const double took = SecondsSince(start);
  if (result != 1 || ReadFile(target) != original) {
    Fail("DecompressFile gave other bytes than the original");
  }
  return took;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) {
    std::fprintf(stderr, "usage: decode_bench ORIGINAL HZL_FILE WORK_DIR [REPEATS]\n");
    return 2;
  }
  const Bytes original = ReadFile(argv[1]);
  const std::string source = argv[2];
  const Bytes file = ReadFile(source);
  if (file.size() < kHeaderSize || std::memcmp(file.data(), "!HZL", 4) != 0) {
    Fail(source + " is not a \"!HZL\" file");
  }
  const std::string work = argv[3];
  const std::string target = work + (work.find('\\') != std::string::npos ? "\\" : "/") + "out.bin";
  const int repeats = argc == 5 ? std::max(1, std::atoi(argv[4])) : 5;

  // Room for a last match past the size (at most 59 bytes), should a
  // decoder deliver one.
  Bytes out(original.size() + 64);
  std::vector<double> decode;
  std::vector<double> decompress;
  std::printf("input %zu bytes, stream %zu bytes\n", original.size(), file.size() - kHeaderSize);
  for (int i = 0; i < repeats; ++i) {
    decode.push_back(TimeLzhDecode(file, original, out));
    decompress.push_back(TimeDecompressFile(source, target, original));
    std::printf("repeat %d: LzhDecode %.6f s  DecompressFile %.6f s\n", i + 1, decode.back(),
                decompress.back());
  }
  const double mb = static_cast<double>(original.size()) / 1e6;
  codec_bench::PrintFastestAndMedian("LzhDecode", 15, decode, mb);
  codec_bench::PrintFastestAndMedian("DecompressFile", 15, decompress, mb);
  return 0;
}
