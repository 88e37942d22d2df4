#include "launcher/app_paths.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/host.h"

std::string WorkDir;
std::string SetupExePath;

std::string GetTempDirectory() {
  std::uint32_t length = kFirstTempBufferLength;
  for (int attempt = 0; attempt < kTempPathAttempts; ++attempt) {
    std::vector<char> buffer(length, '\0');
    const std::uint32_t answer = host::TempPath(length, buffer.data());
    if (answer == 0) break;
    // A path that fits comes back with its length, the zero not counted; one
    // that does not fit comes back with the length it needs, zero counted.
    if (answer < length) {
      const auto end = buffer.begin() + static_cast<std::ptrdiff_t>(answer);
      return std::string(buffer.begin(), std::find(buffer.begin(), end, '\0'));
    }
    length = answer;
  }
  throw Exception(host_messages::kNoTempDir);
}
