// Small helpers shared by the fuzz targets: a hard failure that libFuzzer
// records as a crash (with the input saved), and little-endian reads.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzz_check {

// Prints what went wrong and aborts, so that the fuzzer keeps the input.
// printf's way, so that the compiler checks each call's format and arguments.
// NOLINTNEXTLINE(cert-dcl50-cpp)
[[noreturn]] inline void Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

// NOLINTNEXTLINE(cert-dcl50-cpp)
[[noreturn]] inline void Fail(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::fputs("FUZZ CHECK FAILED: ", stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  va_end(args);
  std::abort();
}

inline std::uint32_t ReadLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline void WriteLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace fuzz_check
