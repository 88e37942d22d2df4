#include "tools/common/tool_error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tools {
namespace {

// Why the first flush of standard output that failed did so (0 for none):
// its bytes are gone after it, and a later flush may succeed with nothing
// left to write.
int g_standard_output_error = 0;

}  // namespace

std::string Errno() { return std::strerror(errno); }

void FlushStandardOutput() {
  errno = 0;
  if (std::fflush(stdout) != 0 && g_standard_output_error == 0) g_standard_output_error = errno;
}

void Report(const char* program, const std::string& file, const std::string& message) {
  FlushStandardOutput();
  if (file.empty()) {
    std::fprintf(stderr, "%s: %s\n", program, message.c_str());
  } else {
    std::fprintf(stderr, "%s: %s: %s\n", program, file.c_str(), message.c_str());
  }
}

int FinishStandardOutput(const char* program, int status) {
  FlushStandardOutput();
  if (std::ferror(stdout) == 0) return status;
  const int why = g_standard_output_error;
  std::fprintf(stderr, "%s: standard output: cannot write%s%s\n", program, why != 0 ? ": " : "",
               why != 0 ? std::strerror(why) : "");
  return status != 0 ? status : 1;
}

}  // namespace tools
