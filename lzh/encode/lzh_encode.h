// The LZH encoder (tools only; the launcher never links it).
//
// Writes the bit stream that LzhDecode reads back: items of literals and
// matches coded with the shared adaptive tree (lzh/tree.h) and the fixed
// position code, no header. The "!HZL" file header is the caller's business.
// It streams: memory does not grow with the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace lzh {

// The largest input the format can describe (a signed 32-bit size).
inline constexpr std::int64_t kMaxEncodeSize = 2147483647;

struct EncodeOptions {
  // Near-optimal parsing against the adaptive code lengths: smaller, slower.
  bool best = false;
};

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `capacity` bytes into `buffer`; 0 at the end of the input.
  virtual std::size_t Read(std::uint8_t* buffer, std::size_t capacity) = 0;
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void Write(const std::uint8_t* data, std::size_t size) = 0;
};

// Called now and then with the bytes consumed so far and the total.
using EncodeProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Encodes exactly `size` bytes read from `in`. Throws std::invalid_argument
// when size is negative or above kMaxEncodeSize, std::runtime_error when the
// source ends before `size` bytes; errors of the sink pass through.
void LzhEncode(ByteSource& in, std::int64_t size, ByteSink& out, const EncodeOptions& options = {},
               const EncodeProgress& progress = nullptr);

// Convenience for tests and small inputs.
std::vector<std::uint8_t> LzhEncodeBuffer(const std::uint8_t* data, std::size_t size,
                                          const EncodeOptions& options = {});

}  // namespace lzh
