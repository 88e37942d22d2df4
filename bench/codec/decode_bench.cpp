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
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "compress/decompress.h"
#include "lzh/lzh.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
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

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "decode_bench: %s\n", what.c_str());
  std::exit(1);
}

void WriteOne(const void* source, std::uint16_t count, std::uint16_t& written) {
  if (g_out_pos + count > g_out_size) Fail("LzhDecode wrote past the end of the output");
  std::memcpy(g_out_data + g_out_pos, source, count);
  g_out_pos += count;
  written = count;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) Fail("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

using Clock = std::chrono::steady_clock;
double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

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

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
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
  const auto summary = [&](const char* entry, const std::vector<double>& t) {
    const double fastest = *std::min_element(t.begin(), t.end());
    const double median = Median(t);
    std::printf("%-15s fastest %.6f s (%.1f MB/s)  median %.6f s (%.1f MB/s)\n", entry, fastest,
                mb / fastest, median, mb / median);
  };
  summary("LzhDecode", decode);
  summary("DecompressFile", decompress);
  return 0;
}
