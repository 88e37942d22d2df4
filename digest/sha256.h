// SHA-256 (FIPS 180-4), streaming: feed bytes in pieces of any size, then
// take the 32-byte digest.
//
// Portable and free of any platform service, so that the launcher (which
// checks that the Setup.exe it starts holds exactly the bytes it decoded) and
// the native tools (which record the contents of a payload folder) use the
// same code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace digest {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
 public:
  Sha256();

  // Adds `size` bytes to the message; `data` may be null when `size` is 0.
  void Update(const void* data, std::size_t size);

  // The digest of everything added so far. The object is spent afterwards:
  // call Reset before adding a new message.
  Sha256Digest Final();

  void Reset();

 private:
  void Compress(const std::uint8_t* block);

  std::uint32_t state_[8];
  std::uint8_t block_[64];
  std::size_t block_fill_ = 0;   // bytes waiting in block_, 0..63
  std::uint64_t length_ = 0;     // message length in bytes
};

// The digest of one block of memory.
Sha256Digest Sha256Of(const void* data, std::size_t size);

// Lower-case hexadecimal, 64 characters, as sha256sum prints it.
std::string ToHex(const Sha256Digest& digest);

}  // namespace digest
