// The plain file handles of host/host.h over POSIX, for native builds.
//
// A handle is the file descriptor itself. None of these raises: failures
// answer -1, as the decompressor expects. Descriptor 0 would count as "not
// open" to a caller that tests for a handle greater than 0, so programs that
// use these services keep stdin open (descriptors 0-2 are then never handed
// out here).
//
// Only part of host/host.h is implemented for POSIX (see CMakeLists.txt):
// the Windows-only services come from fake_host in native tests.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/host.h"

namespace host {

std::int32_t FileOpen(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  // Opening a directory succeeds on POSIX but fails on Windows: refuse it here
  // too, so that it counts as an input that cannot be opened.
  struct stat info;
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::int32_t FileCreate(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? -1 : fd;
}

std::int32_t FileRead(std::int32_t handle, void* buffer, std::int32_t count) {
  if (count < 0) return -1;
  ssize_t moved;
  do {
    moved = ::read(handle, buffer, static_cast<std::size_t>(count));
  } while (moved < 0 && errno == EINTR);
  return moved < 0 ? -1 : static_cast<std::int32_t>(moved);
}

// One write: a partial write answers what the system stored, and the caller
// compares it with what it asked for (as with WriteFile on a full disk).
std::int32_t FileWrite(std::int32_t handle, const void* buffer, std::int32_t count) {
  if (count < 0) return -1;
  ssize_t moved;
  do {
    moved = ::write(handle, buffer, static_cast<std::size_t>(count));
  } while (moved < 0 && errno == EINTR);
  return moved < 0 ? -1 : static_cast<std::int32_t>(moved);
}

std::int32_t FileSeek(std::int32_t handle, std::int32_t offset) {
  if (offset < 0) return -1;
  const off_t moved = ::lseek(handle, offset, SEEK_SET);
  return moved < 0 ? -1 : static_cast<std::int32_t>(moved);
}

void FileFlush(std::int32_t handle) { static_cast<void>(::fsync(handle)); }

void FileClose(std::int32_t handle) { static_cast<void>(::close(handle)); }

void FileDelete(const std::string& path) { static_cast<void>(::unlink(path.c_str())); }

}  // namespace host
