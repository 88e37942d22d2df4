#include "tools/common/input_file.h"

#include <fcntl.h>
#include <unistd.h>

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

InputFile::InputFile(const std::string& path) : name_(path) {
  if (path == "-") {
    fd_ = 0;
  } else {
    do {
      fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) throw ToolError(path, Errno());
  }
  if (::fstat(fd_, &info_) != 0) throw ToolError(path, Errno());
  if (S_ISDIR(info_.st_mode)) throw ToolError(path, "is a directory");
}

InputFile::~InputFile() {
  if (fd_ > 0) ::close(fd_);
}

std::int64_t InputFile::Read(std::uint8_t* buffer, std::size_t capacity, std::string& error) {
  std::size_t have = 0;
  while (have < capacity) {
    const ssize_t got = ::read(fd_, buffer + have, capacity - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = Errno();
      return -1;
    }
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  return static_cast<std::int64_t>(have);
}

std::size_t InputSource::Read(std::uint8_t* buffer, std::size_t capacity) {
  std::string error;
  const std::int64_t got = file_.Read(buffer, capacity, error);
  if (got < 0) throw ToolError(file_.Name(), "cannot read: " + error);
  return static_cast<std::size_t>(got);
}

}  // namespace tools
