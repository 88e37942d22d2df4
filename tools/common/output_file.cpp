#include "tools/common/output_file.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace tools {
namespace {

// The temporary file of the output in progress, for the signal handler.
char g_temp_path[4096] = {};

void RemoveTempAndRaise(int signal_number) {
  if (g_temp_path[0] != '\0') ::unlink(g_temp_path);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

std::string Folder(const std::string& path) {
  const std::string::size_type slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Enough links for any sane chain, as the kernel's own limit.
constexpr int kMaxLinks = 40;

// The path that `path` names once its symbolic links are followed; `info`
// its lstat and `exists` false when nothing is there (or it cannot be
// looked at: creating the file beside it then says why).
std::string FollowLinks(const std::string& path, struct stat& info, bool& exists) {
  std::string current = path;
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    if (::lstat(current.c_str(), &info) != 0) {
      exists = false;
      return current;
    }
    if (!S_ISLNK(info.st_mode)) {
      exists = true;
      return current;
    }
    std::vector<char> target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 2);
    const ssize_t length = ::readlink(current.c_str(), target.data(), target.size() - 1);
    if (length < 0)
      throw ToolError(path, "cannot read the symbolic link " + current + ": " + Errno());
    const std::string to(target.data(), static_cast<std::size_t>(length));
    // A relative target is relative to the folder that holds the link.
    current =
        to[0] == '/' || current.find('/') == std::string::npos ? to : Folder(current) + "/" + to;
  }
  throw ToolError(path, "too many levels of symbolic links");
}

std::string KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// Connects to the Unix socket at `path`; -1 with errno set.
int ConnectSocket(const std::string& path) {
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

bool SameFile(const struct stat& a, const struct stat* b) {
  return b != nullptr && a.st_dev == b->st_dev && a.st_ino == b->st_ino;
}

}  // namespace

void RemoveTemporaryOnSignal() {
  for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGSEGV, SIGABRT})
    std::signal(s, RemoveTempAndRaise);
}

OutputFile::OutputFile(const std::string& path, const struct stat* input, bool refuse_terminal,
                       OutputKinds kinds)
    : name_(path) {
  if (path.empty()) throw ToolError(path, "an empty name is no file");
  if (path == "-") {
    struct stat info {};
    if (::fstat(1, &info) != 0) throw ToolError(path, "standard output: " + Errno());
    if (S_ISREG(info.st_mode) && SameFile(info, input)) {
      throw ToolError(path, "standard output is the input file");
    }
    if (refuse_terminal && ::isatty(1) == 1) {
      throw ToolError(path, "standard output is a terminal: compressed data is not written to one");
    }
    fd_ = 1;
    stream_ = true;
    return;
  }
  struct stat info {};
  if (kinds == OutputKinds::kRegularFileOnly && ::lstat(path.c_str(), &info) == 0 &&
      !S_ISREG(info.st_mode)) {
    throw ToolError(path, "is " + KindOf(info.st_mode) + "; not written");
  }
  // A FIFO, a device or a socket is written into where the name leads, links
  // followed by the system: also through a link whose target is no path,
  // as /dev/fd/N of ">(...)", which names a pipe.
  if (::stat(path.c_str(), &info) == 0 &&
      (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode) || S_ISSOCK(info.st_mode))) {
    if (SameFile(info, input)) throw ToolError(path, "output and input are the same file");
    stream_ = true;
    if (refuse_terminal && S_ISCHR(info.st_mode)) {
      const int probe = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
      const bool terminal = probe >= 0 && ::isatty(probe) == 1;
      if (probe >= 0) ::close(probe);
      if (terminal) throw ToolError(path, "is a terminal: compressed data is not written to one");
    }
    if (S_ISSOCK(info.st_mode)) {
      fd_ = ConnectSocket(path);
    } else {
      // No O_CREAT, no O_TRUNC: the node is written into, never made anew.
      do {
        fd_ = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      } while (fd_ < 0 && errno == EINTR);
    }
    if (fd_ < 0) throw ToolError(path, "cannot write: " + Errno());
    return;
  }
  bool exists = false;
  final_ = FollowLinks(path, info, exists);
  if (exists && SameFile(info, input)) throw ToolError(path, "output and input are the same file");
  if (exists && !S_ISREG(info.st_mode))
    throw ToolError(path, "is " + KindOf(info.st_mode) + "; not written");

  const std::string folder = Folder(final_);
  std::string pattern = folder + "/.hzl-tmp-XXXXXX";
  if (pattern.size() >= sizeof g_temp_path) throw ToolError(path, "path too long");
  fd_ = ::mkstemp(pattern.data());
  if (fd_ < 0) {
    // Name the folder: it is what is missing, not a folder or not writable.
    throw ToolError(path, "cannot create a file in the folder " + folder + ": " + Errno());
  }
  temp_ = pattern;
  std::memcpy(g_temp_path, temp_.c_str(), temp_.size() + 1);
  ::fcntl(fd_, F_SETFD, FD_CLOEXEC);
  // The mode is given in Commit: a read-only mode now would keep a writer
  // that opens the temporary file by its path (the decompressor) out.
  replaces_ = exists;
  if (exists) {
    mode_ = info.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode_ = 0666 & ~mask;
  }
}

OutputFile::~OutputFile() {
  if (fd_ > 1) ::close(fd_);
  if (!temp_.empty() && !committed_) ::unlink(temp_.c_str());
  if (!temp_.empty()) g_temp_path[0] = '\0';
}

void OutputFile::CloseFd() {
  if (fd_ > 1) ::close(fd_);
  fd_ = -1;
}

void OutputFile::Write(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t put = ::write(fd_, bytes, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) throw ToolError(name_, "cannot write: " + Errno());
    written_ += put;
    bytes += put;
    size -= static_cast<std::size_t>(put);
  }
}

void OutputFile::Commit() {
  if (stream_) {
    const int fd = fd_;
    fd_ = -1;
    if (fd > 1 && ::close(fd) != 0) throw ToolError(name_, "cannot write: " + Errno());
    committed_ = true;
    return;
  }
  if (fd_ >= 0) {
    // A full disk may show up only here.
    if (::fsync(fd_) != 0) throw ToolError(name_, "cannot write: " + Errno());
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw ToolError(name_, "cannot write: " + Errno());
  }
  // Whatever took the final file's place meanwhile is not renamed over.
  struct stat info {};
  if (::lstat(final_.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    throw ToolError(name_, final_ + " is no longer a regular file; not replaced");
  }
  static_cast<void>(::chmod(temp_.c_str(), mode_));
  if (::rename(temp_.c_str(), final_.c_str()) != 0)
    throw ToolError(name_, "cannot replace " + final_ + ": " + Errno());
  committed_ = true;
  g_temp_path[0] = '\0';
}

}  // namespace tools
