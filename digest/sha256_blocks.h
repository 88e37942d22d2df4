// The two compression functions behind digest::Sha256, and the processor
// check that chooses between them. Internal to digest/.
#pragma once

#include <cstddef>
#include <cstdint>

namespace digest::blocks {

// The round constants K of FIPS 180-4 section 4.2.2: the first 32 bits of
// the fractional parts of the cube roots of the first 64 primes. Both
// engines take them from here.
extern const std::uint32_t kRoundConstants[64];

// FIPS 180-4 section 6.2.2 for each of `count` 64-byte blocks, in plain C++.
void CompressPortable(std::uint32_t state[8], const std::uint8_t* blocks, std::size_t count);

// The same with the SHA instructions. Only to be called when
// ProcessorHasShaInstructions() is true (an illegal instruction otherwise).
// Not built on other architectures than x86.
void CompressWithShaInstructions(std::uint32_t state[8], const std::uint8_t* blocks,
                                 std::size_t count);

// cpuid: SHA (leaf 7, EBX bit 29), SSSE3 (leaf 1, ECX bit 9) and SSE2
// (leaf 1, EDX bit 26), which CompressWithShaInstructions uses. Asks every
// time; digest::HasShaInstructions keeps the answer.
bool ProcessorHasShaInstructions();

}  // namespace digest::blocks
