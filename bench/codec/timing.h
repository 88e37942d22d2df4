// What the codec benchmarks (decode_bench, encode_bench) share: the input
// read whole, a failure that ends the run, and the fastest and the median of
// a series of times, printed as compare.py and run.py read them. Included by
// its bare name from beside them, so that compare.sh builds the benchmarks
// into the tree of any other revision too (compare-targets.cmake), which has
// no such header of its own.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace codec_bench {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// "PROGRAM: what" on stderr, exit 1.
[[noreturn]] inline void Fail(const char* program, const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", program, what.c_str());
  std::exit(1);
}

inline Bytes ReadFile(const char* program, const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) Fail(program, "cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// "ENTRY fastest S s (R MB/s)  median S s (R MB/s)" and `tail` on one line,
// ENTRY padded to `width`, for the times `seconds` (at least one) over
// `megabytes`.
inline void PrintFastestAndMedian(const char* entry, int width, const std::vector<double>& seconds,
                                  double megabytes, const std::string& tail = "") {
  const double fastest = *std::min_element(seconds.begin(), seconds.end());
  const double median = Median(seconds);
  std::printf("%-*s fastest %.6f s (%.1f MB/s)  median %.6f s (%.1f MB/s)%s\n", width, entry,
              fastest, megabytes / fastest, median, megabytes / median, tail.c_str());
}

}  // namespace codec_bench
