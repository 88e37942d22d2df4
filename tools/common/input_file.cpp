#include "tools/common/input_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tools {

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
  // A pipe may give less than asked: 4096 bytes and then 61440 still fill a 65536-byte block, so a
  // short count means the end.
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
