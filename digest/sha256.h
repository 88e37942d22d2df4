// SHA-256 (FIPS 180-4), streaming: feed bytes in pieces of any size, then
// take the 32-byte digest.
//
// Two engines compute the same compression function: the portable C++ one,
// and one over the processor's SHA instructions (sha256rnds2, sha256msg1,
// sha256msg2) on x86 processors that have them. Which one a Sha256 uses is
// decided when it is made: by default the instructions when cpuid says the
// processor has them (asked once per process), the portable code otherwise.
// A caller (a test, a benchmark) can ask for the portable engine, so that
// both are exercised on a processor that has the instructions.
//
// Free of any platform service, so that the launcher (which checks that the
// Setup.exe it starts holds exactly the bytes it decoded) and the native
// tools (which record the contents of a payload folder) use the same code.
// Only the function that runs the instructions is compiled for them (a
// per-function target); the rest stays baseline code for any x86 processor.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace digest {

using Sha256Digest = std::array<std::uint8_t, 32>;

enum class Sha256Engine {
  kPortable,         // plain C++, any processor
  kShaInstructions,  // the x86 SHA extensions, where the processor has them
};

// Whether this processor has what the kShaInstructions engine runs on (SHA,
// SSSE3 and SSE2, by cpuid); false on other architectures. Asked once.
bool HasShaInstructions();

// The engine a Sha256 made without naming one uses.
Sha256Engine DefaultSha256Engine();

// "portable" or "SHA instructions", for what tests and benchmarks print.
const char* EngineName(Sha256Engine engine);

class Sha256 {
 public:
  // With DefaultSha256Engine().
  Sha256();
  // With `engine`; kShaInstructions on a processor without them gives the
  // portable engine (Engine() tells which one runs).
  explicit Sha256(Sha256Engine engine);

  // Adds `size` bytes to the message; `data` may be null when `size` is 0.
  void Update(const void* data, std::size_t size);

  // The digest of everything added so far. The object is spent afterwards:
  // call Reset before adding a new message.
  Sha256Digest Final();

  // Starts a new message, with the same engine.
  void Reset();

  Sha256Engine Engine() const { return engine_; }

  // The compression function of either engine: `count` 64-byte blocks from
  // `blocks` (no alignment needed) into `state`.
  using BlockFunction = void (*)(std::uint32_t state[8], const std::uint8_t* blocks,
                                 std::size_t count);

 private:
  Sha256Engine engine_;
  BlockFunction compress_;
  std::uint32_t state_[8];
  std::uint8_t block_[64];
  std::size_t block_fill_ = 0;  // bytes waiting in block_, 0..63
  std::uint64_t length_ = 0;    // message length in bytes
};

// The digest of one block of memory, with the default engine or with `engine`.
Sha256Digest Sha256Of(const void* data, std::size_t size);
Sha256Digest Sha256Of(const void* data, std::size_t size, Sha256Engine engine);

// Lower-case hexadecimal, 64 characters, as sha256sum prints it.
std::string ToHex(const Sha256Digest& digest);

}  // namespace digest
