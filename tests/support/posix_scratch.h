// A scratch folder of a native test's own: made under $TMPDIR (/tmp when it
// is not set), removed with everything in it, links not followed.
#pragma once

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace test_support {

// A new folder "<name>-XXXXXX" with mode 0700; empty when it cannot be made.
inline std::string MakeScratchFolder(const std::string& name) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + name + "-XXXXXX";
  return ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

// Removes `path` and everything below it.
inline void RemoveTree(const std::string& path) {
  ::nftw(
      path.c_str(),
      [](const char* entry, const struct stat*, int, struct FTW*) { return ::remove(entry); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

}  // namespace test_support
