// SHA-256 throughput of both engines beside the system's sha256sum, on the
// same file:
//
//   sha256_bench FILE [ROUNDS]        (default 9 rounds)
//
// The file is read into memory once. Each round then times, in an order
// that turns from round to round: each engine over the bytes in memory; each
// engine over the file read in 64 KiB pieces (as sha256sum reads it, from
// the page cache); and `sha256sum FILE` as a process of its own (its time
// includes starting it and a shell, about a millisecond). Every digest is
// compared with the others. Prints MB/s, fastest and median of the rounds.
// Prints figures; passes or fails nothing. In the Windows build there is no
// sha256sum to run: the engines alone.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "digest/sha256.h"

namespace {

using Clock = std::chrono::steady_clock;
using digest::Sha256Engine;

std::string DigestOfFile(const std::string& path, Sha256Engine engine) {
  digest::Sha256 hash(engine);
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return "";
  std::vector<char> piece(65536);
  for (;;) {
    const std::size_t got = std::fread(piece.data(), 1, piece.size(), file);
    if (got == 0) break;
    hash.Update(piece.data(), got);
  }
  std::fclose(file);
  return digest::ToHex(hash.Final());
}

#ifndef _WIN32
std::string SystemDigest(const std::string& path) {
  const std::string command = "sha256sum '" + path + "'";
  std::FILE* pipe = ::popen(command.c_str(), "r");  // NOLINT(cert-env33-c): the system's tool
  if (pipe == nullptr) return "";
  char line[512] = {};
  const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  ::pclose(pipe);
  return got ? std::string(line).substr(0, 64) : "";
}
#endif

struct Kind {
  std::string label;
  std::function<std::string()> run;
  std::vector<double> seconds;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: sha256_bench FILE [ROUNDS]\n");
    return 2;
  }
  const std::string path = argv[1];
  const int rounds = argc == 3 ? std::max(1, std::atoi(argv[2])) : 9;
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  if (!in.eof() && in.fail()) {
    std::fprintf(stderr, "sha256_bench: cannot read %s\n", path.c_str());
    return 1;
  }
  const double megabytes = static_cast<double>(bytes.size()) / 1e6;
  std::printf("file: %s, %zu bytes; this processor %s the SHA instructions\n", path.c_str(),
              bytes.size(), digest::HasShaInstructions() ? "has" : "does not have");

  std::vector<Kind> kinds;
  for (const Sha256Engine engine : {Sha256Engine::kShaInstructions, Sha256Engine::kPortable}) {
    if (engine == Sha256Engine::kShaInstructions && !digest::HasShaInstructions()) continue;
    kinds.push_back({std::string(digest::EngineName(engine)) + ", in memory",
                     [&bytes, engine] {
                       return digest::ToHex(digest::Sha256Of(bytes.data(), bytes.size(), engine));
                     },
                     {}});
    kinds.push_back({std::string(digest::EngineName(engine)) + ", file in 64 KiB reads",
                     [&path, engine] { return DigestOfFile(path, engine); },
                     {}});
  }
#ifndef _WIN32
  kinds.push_back({"sha256sum FILE", [&path] { return SystemDigest(path); }, {}});
#endif

  std::string expected;
  for (int round = -1; round < rounds; ++round) {  // round -1 warms up, untimed
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      // A different kind first in each round, so that none always follows
      // the same other one.
      Kind& kind = kinds[(i + static_cast<std::size_t>(round + 1)) % kinds.size()];
      const Clock::time_point start = Clock::now();
      const std::string hex = kind.run();
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      if (expected.empty()) expected = hex;
      if (hex != expected) {
        std::fprintf(stderr, "sha256_bench: %s gave %s, another gave %s\n", kind.label.c_str(),
                     hex.c_str(), expected.c_str());
        return 1;
      }
      if (round >= 0) kind.seconds.push_back(seconds);
    }
  }
  std::printf("SHA-256 %s, %d rounds (MB/s: 10^6 bytes per second)\n", expected.c_str(), rounds);
  std::printf("  %-38s %12s %12s\n", "", "fastest", "median");
  for (const Kind& kind : kinds) {
    const double fastest = *std::min_element(kind.seconds.begin(), kind.seconds.end());
    std::printf("  %-38s %7.0f MB/s %7.0f MB/s\n", kind.label.c_str(), megabytes / fastest,
                megabytes / Median(kind.seconds));
  }
  return 0;
}
