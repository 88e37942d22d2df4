// SHA-256 against the examples published with FIPS 180-4, and a message fed
// in pieces of every awkward size against the same message in one piece.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "digest/sha256.h"

namespace {

std::string HexOf(const std::string& message) {
  return digest::ToHex(digest::Sha256Of(message.data(), message.size()));
}

// Each vector catches a different fault: no padding block of its own (""),
// one block ("abc"), the length spilling into a second padding block (448
// bits), two message blocks (896 bits), and a long message whose bit length
// needs more than 16 bits.
TEST(Sha256Test, PublishedVectors) {
  const struct {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) EXPECT_EQ(HexOf(c.message), c.digest) << "length " << c.message.size();
}

// Pieces that start and end inside a block, fill it exactly, or span several
// blocks must give the digest of the whole; a Reset starts a new message.
TEST(Sha256Test, PiecesOfAnySizeGiveTheDigestOfTheWhole) {
  std::vector<std::uint8_t> message(5000);
  std::uint32_t x = 12345;
  for (auto& byte : message) byte = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  const digest::Sha256Digest whole = digest::Sha256Of(message.data(), message.size());

  for (const std::size_t piece : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 127u, 128u, 1000u}) {
    digest::Sha256 hash;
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

}  // namespace
