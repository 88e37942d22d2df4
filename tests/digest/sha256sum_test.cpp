// SHA-256, each engine, against the system's sha256sum on real files around
// the block and padding boundaries and on files of several megabytes, each
// file read back in pieces of an odd size, as a file reader would feed it.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "digest/sha256.h"
#include "tests/support/posix_scratch.h"

namespace {

using digest::Sha256Engine;

std::string SystemDigest(const std::string& path) {
  const std::string command = "sha256sum '" + path + "'";
  // The system's own tool on a file of the test's folder, through the shell.
  FILE* pipe = ::popen(command.c_str(), "r");  // NOLINT(cert-env33-c)
  if (pipe == nullptr) return "";
  char line[200] = {};
  const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  ::pclose(pipe);
  return got ? std::string(line).substr(0, 64) : "";
}

std::string FileDigest(const std::string& path, Sha256Engine engine) {
  digest::Sha256 hash(engine);
  std::ifstream file(path, std::ios::binary);
  // 4093 is 63 * 64 + 61, so a full piece ends inside a block and the next one starts with a
  // partial block buffered.
  std::vector<char> piece(4093);
  // The last short read sets the stream's fail state but still delivers bytes, hence the gcount
  // test: 4096 bytes arrive as 4093, then 3, then 0 ends the loop.
  while (file.read(piece.data(), static_cast<std::streamsize>(piece.size())) || file.gcount() > 0) {
    hash.Update(piece.data(), static_cast<std::size_t>(file.gcount()));
  }
  return digest::ToHex(hash.Final());
}

TEST(Sha256SumTest, AgreesWithSha256sumOnRealFiles) {
  const std::string folder = test_support::MakeScratchFolder("sha256sum");
  ASSERT_FALSE(folder.empty());
  std::vector<Sha256Engine> engines{Sha256Engine::kPortable};
  if (digest::HasShaInstructions()) engines.push_back(Sha256Engine::kShaInstructions);
  std::uint32_t x = 777;
  for (const std::size_t size : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 4093u, 4096u,
                                 3u * 1024 * 1024 + 17, 9u * 1024 * 1024}) {
    std::vector<char> bytes(size);
    for (auto& byte : bytes) byte = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
    const std::string path = folder + "/file-" + std::to_string(size);
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const std::string expected = SystemDigest(path);
    ASSERT_EQ(expected.size(), 64u) << "sha256sum gave no digest for " << path;
    for (const Sha256Engine engine : engines) {
      EXPECT_EQ(FileDigest(path, engine), expected)
          << size << " bytes, " << digest::EngineName(engine);
    }
  }
  test_support::RemoveTree(folder);
}

}  // namespace
