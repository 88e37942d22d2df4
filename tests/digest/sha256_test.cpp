// SHA-256, each engine on its own (the portable code, and the SHA
// instructions where the processor has them): the examples published with
// FIPS 180-4, every message length from 0 to 200 bytes and longer ones
// around the block boundaries against digests that Python's hashlib computed
// at build time, a message split anywhere, pieces of awkward sizes, messages
// at every alignment; and which engine a Sha256 gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "digest/sha256.h"

namespace digest {
// How a failing case names its engine.
void PrintTo(Sha256Engine engine, std::ostream* out) { *out << EngineName(engine); }
}  // namespace digest

namespace {

using digest::Sha256Engine;

struct LengthVector {
  std::size_t length;
  const char* digest;
};
const LengthVector kLengthVectors[] = {
#include "sha256_length_vectors.inc"
};

// The bytes of message n of the length table (make_length_vectors.py makes
// the same ones).
std::vector<std::uint8_t> LengthMessage(std::size_t n) {
  std::vector<std::uint8_t> message(n);
  for (std::size_t i = 0; i < n; ++i) message[i] = static_cast<std::uint8_t>(7 * i + 31 * n + 1);
  return message;
}

std::vector<std::uint8_t> RandomBytes(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (auto& byte : bytes)
    byte = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
  return bytes;
}

// Every test below runs once per engine.
class Sha256EngineTest : public ::testing::TestWithParam<Sha256Engine> {
 protected:
  void SetUp() override {
    if (GetParam() == Sha256Engine::kShaInstructions && !digest::HasShaInstructions()) {
      GTEST_SKIP() << "this processor has no SHA instructions";
    }
  }
  std::string HexOf(const void* data, std::size_t size) const {
    return digest::ToHex(digest::Sha256Of(data, size, GetParam()));
  }
};

// Each vector catches a different fault: no padding block of its own (""),
// one block ("abc"), the length spilling into a second padding block (448
// bits), two message blocks (896 bits), and a long message whose bit length
// needs more than 16 bits.
TEST_P(Sha256EngineTest, PublishedVectors) {
  const struct {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmn"
       "opqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HexOf(c.message.data(), c.message.size()), c.digest) << "length " << c.message.size();
  }
}

// Every length 0..200 (each fill of the last block; 55 is the longest with
// the length in the same block, 56 the shortest that needs a second one; 63,
// 64, 65, 119, 120, 128 around the first two block ends) and longer ones
// around later boundaries, in one piece.
TEST_P(Sha256EngineTest, EveryLengthUpTo200AndAroundTheBlockBoundaries) {
  std::size_t checked = 0;
  for (const LengthVector& v : kLengthVectors) {
    const std::vector<std::uint8_t> message = LengthMessage(v.length);
    EXPECT_EQ(HexOf(message.data(), message.size()), v.digest) << "length " << v.length;
    ++checked;
  }
  EXPECT_GE(checked, 201u);
  for (const std::size_t boundary : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u}) {
    EXPECT_TRUE(std::any_of(std::begin(kLengthVectors), std::end(kLengthVectors),
                            [&](const LengthVector& v) { return v.length == boundary; }))
        << boundary << " is not in the table";
  }
}

// The same messages (up to 200 bytes) in two pieces split at every place,
// and byte by byte: the buffering of a partial block, a piece that fills it
// exactly, and whole blocks taken from the caller's memory all meet.
TEST_P(Sha256EngineTest, AMessageSplitAnywhereGivesTheSameDigest) {
  for (const LengthVector& v : kLengthVectors) {
    if (v.length > 200) continue;
    const std::vector<std::uint8_t> message = LengthMessage(v.length);
    for (std::size_t split = 0; split <= v.length; ++split) {
      digest::Sha256 hash(GetParam());
      hash.Update(message.data(), split);
      hash.Update(message.data() + split, v.length - split);
      ASSERT_EQ(digest::ToHex(hash.Final()), v.digest)
          << "length " << v.length << " split at " << split;
    }
    digest::Sha256 bytewise(GetParam());
    for (const std::uint8_t byte : message) bytewise.Update(&byte, 1);
    EXPECT_EQ(digest::ToHex(bytewise.Final()), v.digest)
        << "length " << v.length << " byte by byte";
  }
}

// Pieces that start and end inside a block, fill it exactly, or span many
// blocks (which an engine takes in one call) must give the digest of the
// whole; a Reset starts a new message.
TEST_P(Sha256EngineTest, PiecesOfAnySizeGiveTheDigestOfTheWhole) {
  const std::vector<std::uint8_t> message = RandomBytes(50000, 12345);
  const digest::Sha256Digest whole =
      digest::Sha256Of(message.data(), message.size(), Sha256Engine::kPortable);

  for (const std::size_t piece : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 127u, 128u, 1000u, 32768u}) {
    digest::Sha256 hash(GetParam());
    hash.Update("spent", 5);
    static_cast<void>(hash.Final());
    hash.Reset();
    for (std::size_t at = 0; at < message.size(); at += piece) {
      hash.Update(message.data() + at, std::min(piece, message.size() - at));
    }
    hash.Update(nullptr, 0);
    EXPECT_EQ(hash.Final(), whole) << "pieces of " << piece;
  }
}

// Messages at every address modulo 16: the engine loads its words from the
// caller's memory as it lies.
TEST_P(Sha256EngineTest, TheMessagesAddressDoesNotMatter) {
  const std::vector<std::uint8_t> message = RandomBytes(3 * 64 + 17, 99);
  const digest::Sha256Digest expected =
      digest::Sha256Of(message.data(), message.size(), Sha256Engine::kPortable);
  std::vector<std::uint8_t> room(message.size() + 16);
  for (std::size_t offset = 0; offset < 16; ++offset) {
    std::copy(message.begin(), message.end(), room.begin() + static_cast<std::ptrdiff_t>(offset));
    EXPECT_EQ(digest::Sha256Of(room.data() + offset, message.size(), GetParam()), expected)
        << "offset " << offset;
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, Sha256EngineTest,
                         ::testing::Values(Sha256Engine::kPortable, Sha256Engine::kShaInstructions),
                         [](const ::testing::TestParamInfo<Sha256Engine>& engine) {
                           return engine.param == Sha256Engine::kPortable ? "Portable"
                                                                          : "ShaInstructions";
                         });

// The engine a Sha256 gets: asked for, or the default, which is the
// instructions exactly when the processor has them. The build tells the
// test through DIGEST_EXPECT_SHA_INSTRUCTIONS (1 or 0) whether this
// machine's processor has them (from what Linux reports in /proc/cpuinfo),
// so that a wrong cpuid check, or one that the 32-bit build gets wrong,
// fails here instead of running the portable code unseen.
TEST(Sha256Test, TheEngineIsTheOneAskedForOrTheProcessorsBest) {
  EXPECT_EQ(digest::Sha256(Sha256Engine::kPortable).Engine(), Sha256Engine::kPortable);
  const Sha256Engine best =
      digest::HasShaInstructions() ? Sha256Engine::kShaInstructions : Sha256Engine::kPortable;
  EXPECT_EQ(digest::Sha256(Sha256Engine::kShaInstructions).Engine(), best);
  EXPECT_EQ(digest::Sha256().Engine(), best);
  EXPECT_EQ(digest::DefaultSha256Engine(), best);
  std::printf("default engine: %s\n", digest::EngineName(best));

  const char* expected = std::getenv("DIGEST_EXPECT_SHA_INSTRUCTIONS");
  if (expected == nullptr || *expected == '\0')
    GTEST_SKIP() << "the build did not say what this processor has";
  EXPECT_EQ(digest::HasShaInstructions(), std::string(expected) == "1")
      << "cpuid and /proc/cpuinfo disagree about the SHA instructions";
}

}  // namespace
