/*
 * Decodes a compressed payload held in memory to measure it, and loads files into such a buffer.
 * ProbePayload fills its result in stages (magic, header, body) and returns at the first of the
 * two header stages that fails, leaving later fields at their defaults. For the body it points the
 * shared variables at the caller's data, and the two callbacks advance them while LzhDecode runs.
 */
#include "tools/verify/payload_probe.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <new>

#include "compress/hzl_format.h"
#include "host/exceptions.h"
#include "lzh/lzh.h"

namespace {

// The input and counters of the one decode in progress. LzhDecode pulls and
// pushes through plain function pointers, so this is where they find it.
const std::uint8_t* g_body = nullptr;
std::size_t g_body_size = 0;
std::size_t g_read_pos = 0;
std::int64_t g_written = 0;

// Delivers less than asked once the body runs short: with 10 bytes left, a request for 16 gets 10
// and the next gets 0. The result never exceeds `count`, so the narrowing cast is lossless.
void ReadFromMemory(void* destination, std::uint16_t count, std::uint16_t& delivered) {
  const std::size_t left = g_body_size - g_read_pos;
  const std::size_t n = count < left ? count : left;
  if (n > 0) std::memcpy(destination, g_body + g_read_pos, n);
  g_read_pos += n;
  delivered = static_cast<std::uint16_t>(n);
}

// Claims the whole block as written, so the decoder never sees a short write.
void CountOutput(const void* /*source*/, std::uint16_t count, std::uint16_t& written) {
  g_written += count;
  written = count;
}

}  // namespace

// A decode that ends without an error but yields 99 bytes for a stated 100 still fails.
// BodyConsumed has no part in the answer.
bool ProbeResult::DecodesCleanly() const {
  return HasMagic && HeaderComplete && StatedSize >= 0 && Error.empty() &&
         DecodedSize == StatedSize;
}

bool StartsWithMagic(const std::uint8_t* data, std::size_t size) {
  return hzl_format::HasMagic(data, size);
}

ProbeResult ProbePayload(const std::uint8_t* data, std::size_t size) {
  ProbeResult result;
  result.FileSize = static_cast<std::int64_t>(size);
  result.HasMagic = StartsWithMagic(data, size);
  if (!result.HasMagic) return result;
  result.HeaderComplete = hzl_format::ParseHeader(data, size, result.StatedSize);
  if (!result.HeaderComplete) return result;

  g_body = data + hzl_format::kHeaderSize;
  // Relies on the header check above: a size below kHeaderSize would wrap round to a huge value.
  g_body_size = size - hzl_format::kHeaderSize;
  g_read_pos = 0;
  g_written = 0;
  try {
    LzhDecode(result.StatedSize, ReadFromMemory, CountOutput);
  } catch (const Exception& error) {
    result.Error = error.Message();
  } catch (const std::bad_alloc&) {
    result.Error = "out of memory";
  }
  // Copied after a caught failure as well, so the result shows how far the decoder got.
  result.DecodedSize = g_written;
  result.BodyConsumed = static_cast<std::int64_t>(g_read_pos);
  g_body = nullptr;
  g_body_size = 0;
  return result;
}

// An empty file succeeds with empty `data`; after a failed read `data` may hold the part that
// arrived.
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& data, std::string& error) {
  data.clear();
  if (path == "-") {
    data.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    if (std::cin.bad()) {
      error = "cannot read standard input";
      return false;
    }
    return true;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    error = std::string("cannot read: ") + std::strerror(errno);
    return false;
  }
  return true;
}
