// The SHA-256 compression function over the x86 SHA extensions, and the
// cpuid check that says whether the processor has them.
//
// Each instruction does a fixed piece of FIPS 180-4 section 6.2.2:
//   sha256rnds2 a, b, wk   two rounds: a holds the working variables C, D,
//                          G, H and b holds A, B, E, F (from the highest
//                          32-bit lane down); the low two lanes of wk hold
//                          W[t] + K[t] and W[t+1] + K[t+1]. The answer is
//                          the new A, B, E, F; the new C, D, G, H are the old
//                          A, B, E, F, so the two registers swap roles after
//                          every call.
//   sha256msg1 a, b        a = W[t-16..t-13], b's low lane W[t-12]:
//                          W[t-16+i] + sigma0(W[t-15+i]) in lane i.
//   sha256msg2 a, b        a = that plus W[t-7..t-4], b = W[t-4..t-1]:
//                          adds sigma1 of the words two before, which for
//                          the upper two lanes are the two it makes itself;
//                          the answer is W[t..t+3].
// Words sit in the lanes lowest first (W[t] in lane 0), so a block's
// big-endian words are loaded 16 bytes at a time and byte-swapped per lane.
//
// Only the functions below are compiled for these instructions (a target
// attribute on each), so the rest of the program stays baseline code and
// runs on any processor; they are called only after the check.
#include "digest/sha256_blocks.h"

#if defined(__i386__) || defined(__x86_64__)

#include <cpuid.h>
#include <immintrin.h>

// A 32-bit Windows caller gives the stack only 4-byte alignment, and the
// 128-bit registers this function spills (eight of them on i386, fewer than
// it uses) need 16: realign it on entry there.
#if defined(__i386__)
#define DIGEST_SHA_FUNCTION __attribute__((target("sha,ssse3,sse2"), force_align_arg_pointer))
#else
#define DIGEST_SHA_FUNCTION __attribute__((target("sha,ssse3,sse2")))
#endif
#define DIGEST_SHA_STEP __attribute__((target("sha,ssse3,sse2"), always_inline)) inline

namespace digest::blocks {
namespace {

// Four rounds t..t+3 with the message words w = W[t..t+3] and the round
// constants from k = &K[t].
DIGEST_SHA_STEP void FourRounds(__m128i& abef, __m128i& cdgh, __m128i w, const std::uint32_t* k) {
  __m128i wk = _mm_add_epi32(w, _mm_loadu_si128(reinterpret_cast<const __m128i*>(k)));
  cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);  // rounds t, t+1: cdgh now holds A, B, E, F
  wk = _mm_shuffle_epi32(wk, 0x0E);              // lanes 2, 3 down to 0, 1
  abef = _mm_sha256rnds2_epu32(abef, cdgh, wk);  // rounds t+2, t+3: back in place
}

// W[t..t+3] from the sixteen words before them, held four to a register:
// w0 = W[t-16..t-13], w1 = W[t-12..t-9], w2 = W[t-8..t-5], w3 = W[t-4..t-1].
// W[t] = sigma1(W[t-2]) + W[t-7] + sigma0(W[t-15]) + W[t-16]; W[t-7..t-4]
// is w2 and w3 joined and shifted down by one word.
DIGEST_SHA_STEP __m128i NextWords(__m128i w0, __m128i w1, __m128i w2, __m128i w3) {
  const __m128i partial = _mm_add_epi32(_mm_sha256msg1_epu32(w0, w1), _mm_alignr_epi8(w3, w2, 4));
  return _mm_sha256msg2_epu32(partial, w3);
}

DIGEST_SHA_STEP __m128i LoadWords(const std::uint8_t* p, __m128i byte_swap) {
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), byte_swap);
}

DIGEST_SHA_STEP __m128i Pick64(__m128i low_from, __m128i high_from, int which) {
  const __m128d a = _mm_castsi128_pd(low_from), b = _mm_castsi128_pd(high_from);
  return _mm_castpd_si128(which == 1 ? _mm_shuffle_pd(a, b, 1) : _mm_shuffle_pd(a, b, 2));
}

}  // namespace

DIGEST_SHA_FUNCTION
void CompressWithShaInstructions(std::uint32_t state[8], const std::uint8_t* blocks,
                                 std::size_t count) {
  // Reverses the bytes of each 32-bit lane: big-endian words to numbers.
  const __m128i byte_swap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
  const std::uint32_t* const k = kRoundConstants;

  // state[0..7] = a..h into the instructions' order: lanes (high to low)
  // A B E F and C D G H.
  const __m128i abcd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  const __m128i efgh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  const __m128i badc = _mm_shuffle_epi32(abcd, 0xB1);  // lanes low to high: b a d c
  const __m128i hgfe = _mm_shuffle_epi32(efgh, 0x1B);  // h g f e
  __m128i abef = Pick64(hgfe, badc, 1);                // f e b a
  __m128i cdgh = Pick64(hgfe, badc, 2);                // h g d c

  for (; count != 0; --count, blocks += 64) {
    const __m128i abef_before = abef;
    const __m128i cdgh_before = cdgh;
    __m128i w0 = LoadWords(blocks, byte_swap);
    __m128i w1 = LoadWords(blocks + 16, byte_swap);
    __m128i w2 = LoadWords(blocks + 32, byte_swap);
    __m128i w3 = LoadWords(blocks + 48, byte_swap);
    FourRounds(abef, cdgh, w0, k);
    FourRounds(abef, cdgh, w1, k + 4);
    FourRounds(abef, cdgh, w2, k + 8);
    FourRounds(abef, cdgh, w3, k + 12);
    // Rounds 16..63, sixteen at a time; the four registers always hold the
    // last sixteen words.
    for (unsigned t = 16; t < 64; t += 16) {
      w0 = NextWords(w0, w1, w2, w3);
      FourRounds(abef, cdgh, w0, k + t);
      w1 = NextWords(w1, w2, w3, w0);
      FourRounds(abef, cdgh, w1, k + t + 4);
      w2 = NextWords(w2, w3, w0, w1);
      FourRounds(abef, cdgh, w2, k + t + 8);
      w3 = NextWords(w3, w0, w1, w2);
      FourRounds(abef, cdgh, w3, k + t + 12);
    }
    abef = _mm_add_epi32(abef, abef_before);
    cdgh = _mm_add_epi32(cdgh, cdgh_before);
  }

  // Back to a..h.
  const __m128i abef_reversed = _mm_shuffle_epi32(abef, 0x1B);  // lanes low to high: a b e f
  const __m128i ghcd = _mm_shuffle_epi32(cdgh, 0xB1);           // g h c d
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), Pick64(abef_reversed, ghcd, 2));  // a b c d
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4),
                   Pick64(abef_reversed, ghcd, 1));  // e f g h
}

bool ProcessorHasShaInstructions() {
  constexpr unsigned kSse2 = 1u << 26;  // leaf 1, EDX
  constexpr unsigned kSsse3 = 1u << 9;  // leaf 1, ECX
  constexpr unsigned kSha = 1u << 29;   // leaf 7 subleaf 0, EBX
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // __get_cpuid also finds out whether cpuid itself exists (on i386).
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  if ((edx & kSse2) == 0 || (ecx & kSsse3) == 0) return false;
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  return (ebx & kSha) != 0;
}

}  // namespace digest::blocks

#else  // not x86: no such instructions

namespace digest::blocks {

void CompressWithShaInstructions(std::uint32_t state[8], const std::uint8_t* blocks,
                                 std::size_t count) {
  CompressPortable(state, blocks, count);
}

bool ProcessorHasShaInstructions() { return false; }

}  // namespace digest::blocks

#endif
