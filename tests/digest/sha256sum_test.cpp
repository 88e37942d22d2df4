// SHA-256 against the system's sha256sum on real files around the block and
// padding boundaries and on a file of several megabytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "digest/sha256.h"
#include "tests/support/posix_scratch.h"

namespace {

std::string SystemDigest(const std::string& path) {
  const std::string command = "sha256sum '" + path + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  char line[200] = {};
  const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  ::pclose(pipe);
  return got ? std::string(line).substr(0, 64) : "";
}

TEST(Sha256SumTest, AgreesWithSha256sumOnRealFiles) {
  const std::string folder = test_support::MakeScratchFolder("sha256sum");
  ASSERT_FALSE(folder.empty());
  std::uint32_t x = 777;
  for (const std::size_t size : {0u, 1u, 55u, 56u, 64u, 119u, 120u, 4096u, 3u * 1024 * 1024 + 17}) {
    std::vector<char> bytes(size);
    for (auto& byte : bytes) byte = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
    const std::string path = folder + "/file-" + std::to_string(size);
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    EXPECT_EQ(digest::ToHex(digest::Sha256Of(bytes.data(), bytes.size())), SystemDigest(path))
        << size << " bytes";
  }
  test_support::RemoveTree(folder);
}

}  // namespace
