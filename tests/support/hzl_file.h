// Whole "!HZL" files for tests: the header as compress/hzl_format.h writes
// it, then a body. hzl_format_test pins that header to its bytes, so the
// tests that build their files here rest on a header checked once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "compress/hzl_format.h"

namespace test_support {

// The header for `uncompressed_size`, followed by `body`.
inline std::vector<std::uint8_t> HzlFile(std::int32_t uncompressed_size,
                                         const std::vector<std::uint8_t>& body = {}) {
  const hzl_format::Header header = hzl_format::EncodeHeader(uncompressed_size);
  // Sized once and filled: growing a vector of 8 bytes by an insert trips
  // GCC 12's array-bounds warning.
  std::vector<std::uint8_t> file(header.size() + body.size());
  std::copy(header.begin(), header.end(), file.begin());
  std::copy(body.begin(), body.end(), file.begin() + static_cast<std::ptrdiff_t>(header.size()));
  return file;
}

// The first `length` bytes of `file` (all of them when it is shorter): a
// file cut short.
inline std::vector<std::uint8_t> Cut(std::vector<std::uint8_t> file, std::size_t length) {
  file.resize(std::min(length, file.size()));
  return file;
}

}  // namespace test_support
