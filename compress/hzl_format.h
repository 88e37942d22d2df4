// The "!HZL" file header, read and written in this one place.
//
//   offset 0, 4 bytes  the magic: the bytes "!HZL", which read as one
//                      little-endian 32-bit value are kMagic
//   offset 4, 4 bytes  the uncompressed size, signed 32-bit little-endian;
//                      0 or less decodes to an empty file
//   offset 8           the LZH bit stream, up to the end of the file
//
// The format stores no length of the stream and no checksum. Header-only and
// free of dependencies, so that the decompressor (and with it the launcher),
// the hzl tool, the payload probes and the tests can all use it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace hzl_format {

inline constexpr std::uint32_t kMagic = 0x4C5A4821;
inline constexpr std::size_t kFieldSize = 4;                // each of the two fields
inline constexpr std::size_t kHeaderSize = 2 * kFieldSize;  // where the stream begins

using Header = std::array<std::uint8_t, kHeaderSize>;

// The 4 bytes at `bytes` as one little-endian value.
constexpr std::uint32_t LittleEndian32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// True when `data` begins with the magic.
constexpr bool HasMagic(const std::uint8_t* data, std::size_t size) {
  return size >= kFieldSize && LittleEndian32(data) == kMagic;
}

// The uncompressed size of the header at `data`; false when the data holds
// fewer than kHeaderSize bytes or does not begin with the magic.
constexpr bool ParseHeader(const std::uint8_t* data, std::size_t size,
                           std::int32_t& uncompressed_size) {
  if (size < kHeaderSize || !HasMagic(data, size)) return false;
  uncompressed_size = static_cast<std::int32_t>(LittleEndian32(data + kFieldSize));
  return true;
}

// The header of a file that decodes to `uncompressed_size` bytes.
constexpr Header EncodeHeader(std::int32_t uncompressed_size) {
  const auto size = static_cast<std::uint32_t>(uncompressed_size);
  Header header{};
  for (std::size_t i = 0; i < kFieldSize; ++i) {
    header[i] = static_cast<std::uint8_t>(kMagic >> (8 * i));
    header[kFieldSize + i] = static_cast<std::uint8_t>(size >> (8 * i));
  }
  return header;
}

}  // namespace hzl_format
