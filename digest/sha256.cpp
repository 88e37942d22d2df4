// SHA-256 as FIPS 180-4 defines it (sections 4.1.2, 4.2.2, 5.1.1, 5.3.3 and
// 6.2): 512-bit blocks, big-endian words, the message padded with a one bit,
// zeros and its length in bits as a 64-bit big-endian number. The streaming
// and the padding are here, once for both engines; the portable compression
// function too. The one over the SHA instructions is in sha256_x86.cpp.
#include "digest/sha256.h"

#include <cstring>

#include "digest/sha256_blocks.h"

namespace digest {

namespace blocks {

const std::uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

namespace {

inline std::uint32_t RotateRight(std::uint32_t x, unsigned n) { return (x >> n) | (x << (32 - n)); }
inline std::uint32_t Ch(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  return (x & y) ^ (~x & z);
}
inline std::uint32_t Maj(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  return (x & y) ^ (x & z) ^ (y & z);
}
inline std::uint32_t BigSigma0(std::uint32_t x) {
  return RotateRight(x, 2) ^ RotateRight(x, 13) ^ RotateRight(x, 22);
}
inline std::uint32_t BigSigma1(std::uint32_t x) {
  return RotateRight(x, 6) ^ RotateRight(x, 11) ^ RotateRight(x, 25);
}
inline std::uint32_t SmallSigma0(std::uint32_t x) {
  return RotateRight(x, 7) ^ RotateRight(x, 18) ^ (x >> 3);
}
inline std::uint32_t SmallSigma1(std::uint32_t x) {
  return RotateRight(x, 17) ^ RotateRight(x, 19) ^ (x >> 10);
}

inline std::uint32_t LoadBigEndian32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

}  // namespace

void CompressPortable(std::uint32_t state[8], const std::uint8_t* block, std::size_t count) {
  for (; count != 0; --count, block += 64) {
    std::uint32_t w[64];
    for (std::size_t t = 0; t < 16; ++t) w[t] = LoadBigEndian32(block + 4 * t);
    for (unsigned t = 16; t < 64; ++t) {
      w[t] = SmallSigma1(w[t - 2]) + w[t - 7] + SmallSigma0(w[t - 15]) + w[t - 16];
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (unsigned t = 0; t < 64; ++t) {
      const std::uint32_t t1 = h + BigSigma1(e) + Ch(e, f, g) + kRoundConstants[t] + w[t];
      const std::uint32_t t2 = BigSigma0(a) + Maj(a, b, c);
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

}  // namespace blocks

namespace {

// The first 32 bits of the fractional parts of the square roots of the first
// 8 primes.
constexpr std::uint32_t kInitialState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                            0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

Sha256::BlockFunction FunctionOf(Sha256Engine engine) {
  return engine == Sha256Engine::kShaInstructions ? blocks::CompressWithShaInstructions
                                                  : blocks::CompressPortable;
}

}  // namespace

bool HasShaInstructions() {
  // cpuid is slow in a virtual machine (it leaves the guest), so once.
  static const bool kHas = blocks::ProcessorHasShaInstructions();
  return kHas;
}

Sha256Engine DefaultSha256Engine() {
  return HasShaInstructions() ? Sha256Engine::kShaInstructions : Sha256Engine::kPortable;
}

const char* EngineName(Sha256Engine engine) {
  return engine == Sha256Engine::kShaInstructions ? "SHA instructions" : "portable";
}

Sha256::Sha256() : Sha256(DefaultSha256Engine()) {}

Sha256::Sha256(Sha256Engine engine)
    : engine_(engine == Sha256Engine::kShaInstructions && !HasShaInstructions()
                  ? Sha256Engine::kPortable
                  : engine),
      compress_(FunctionOf(engine_)) {
  Reset();
}

void Sha256::Reset() {
  std::memcpy(state_, kInitialState, sizeof state_);
  block_fill_ = 0;
  length_ = 0;
}

void Sha256::Update(const void* data, std::size_t size) {
  if (size == 0) return;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  length_ += size;
  if (block_fill_ != 0) {
    const std::size_t take = size < 64 - block_fill_ ? size : 64 - block_fill_;
    std::memcpy(block_ + block_fill_, bytes, take);
    block_fill_ += take;
    bytes += take;
    size -= take;
    if (block_fill_ < 64) return;
    compress_(state_, block_, 1);
    block_fill_ = 0;
  }
  // Whole blocks straight from the caller's memory, without a copy, in one
  // call: the engine keeps its state in registers from block to block.
  const std::size_t whole = size / 64;
  if (whole != 0) compress_(state_, bytes, whole);
  bytes += whole * 64;
  size -= whole * 64;
  std::memcpy(block_, bytes, size);
  block_fill_ = size;
}

Sha256Digest Sha256::Final() {
  const std::uint64_t bit_length = length_ * 8;
  // A one bit, then zeros up to 56 bytes into a block, then the length.
  block_[block_fill_++] = 0x80;
  if (block_fill_ > 56) {
    std::memset(block_ + block_fill_, 0, 64 - block_fill_);
    compress_(state_, block_, 1);
    block_fill_ = 0;
  }
  std::memset(block_ + block_fill_, 0, 56 - block_fill_);
  for (unsigned i = 0; i < 8; ++i)
    block_[56 + i] = static_cast<std::uint8_t>(bit_length >> (56 - 8 * i));
  compress_(state_, block_, 1);
  block_fill_ = 0;

  Sha256Digest digest{};
  for (std::size_t i = 0; i < 8; ++i) {
    digest[4 * i] = static_cast<std::uint8_t>(state_[i] >> 24);
    digest[4 * i + 1] = static_cast<std::uint8_t>(state_[i] >> 16);
    digest[4 * i + 2] = static_cast<std::uint8_t>(state_[i] >> 8);
    digest[4 * i + 3] = static_cast<std::uint8_t>(state_[i]);
  }
  return digest;
}

Sha256Digest Sha256Of(const void* data, std::size_t size) {
  Sha256 hash;
  hash.Update(data, size);
  return hash.Final();
}

Sha256Digest Sha256Of(const void* data, std::size_t size, Sha256Engine engine) {
  Sha256 hash(engine);
  hash.Update(data, size);
  return hash.Final();
}

std::string ToHex(const Sha256Digest& digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(64);
  for (const std::uint8_t byte : digest) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

}  // namespace digest
