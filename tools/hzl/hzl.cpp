// hzl: makes, unpacks and describes files in the "!HZL" compressed format.
//
//   hzl compress [--best] IN OUT   "!HZL", the size (int32 LE), the LZH stream
//   hzl decompress IN OUT          through DecompressFile, as the launcher does
//   hzl info FILE                  header, sizes and ratio
//
// Exit codes: 0 success, 1 failure, 2 usage error. A failed run loses
// nothing: the result is written to a temporary file in OUT's folder and
// renamed over OUT only on success, so an existing OUT survives and no half
// file is left. The output may never be the input (same path or same inode).
//
// Relies on host_posix for the file services of DecompressFile. The
// decompressor treats handle 0 as "not open", so descriptors 0-2 are kept
// open for the whole run.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>

#include "compress/decompress.h"
#include "host/exceptions.h"
#include "lzh/encode/lzh_encode.h"

namespace {

constexpr std::int64_t kProgressThreshold = 4 * 1024 * 1024;  // show progress above 4 MB

constexpr char kUsage[] =
    "usage: hzl compress [--best] IN OUT\n"
    "       hzl decompress IN OUT\n"
    "       hzl info FILE\n"
    "       hzl --help\n";

constexpr char kHelp[] =
    "\n"
    "Makes and unpacks files in the \"!HZL\" compressed format: the bytes \"!HZL\",\n"
    "the uncompressed size (signed 32-bit little-endian) and the LZH bit stream.\n"
    "\n"
    "  compress    compress IN into OUT; --best parses harder (smaller, slower).\n"
    "              IN may hold at most 2147483647 bytes.\n"
    "  decompress  decompress IN into OUT exactly as the launcher does.\n"
    "  info        tell whether FILE is an \"!HZL\" file, its sizes and ratio.\n"
    "\n"
    "OUT is replaced only when the whole run succeeds; it may not be IN.\n"
    "Exit status: 0 success, 1 failure, 2 usage error.\n";

// A failure with its message; main prints it and exits 1.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string Errno() { return std::strerror(errno); }

// The temporary output, removed by a signal as well as by a failure.
char g_temp_path[4096] = {};

void RemoveTempOnSignal(int signal_number) {
  if (g_temp_path[0] != '\0') ::unlink(g_temp_path);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// A temporary file next to the final output, created empty with the mode a
// new file would get; removed again unless Commit() renames it over `final`.
class TempOutput {
 public:
  explicit TempOutput(const std::string& final_path) : final_(final_path) {
    const std::string::size_type slash = final_path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : final_path.substr(0, slash + 1);
    std::string pattern = dir + (slash == std::string::npos ? "/" : "") + ".hzl-tmp-XXXXXX";
    if (pattern.size() >= sizeof g_temp_path) throw Failure(final_path + ": path too long");
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw Failure("cannot create a file next to " + final_path + ": " + Errno());
    path_ = pattern;
    std::memcpy(g_temp_path, path_.c_str(), path_.size() + 1);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    static_cast<void>(::fchmod(fd, 0666 & ~mask));
    ::close(fd);
  }
  ~TempOutput() {
    if (!committed_) ::unlink(path_.c_str());
    g_temp_path[0] = '\0';
  }
  TempOutput(const TempOutput&) = delete;
  TempOutput& operator=(const TempOutput&) = delete;

  const std::string& Path() const { return path_; }
  void Commit() {
    if (::rename(path_.c_str(), final_.c_str()) != 0) {
      throw Failure("cannot replace " + final_ + ": " + Errno());
    }
    committed_ = true;
  }

 private:
  std::string final_;
  std::string path_;
  bool committed_ = false;
};

// The input must be a regular file; answers its size.
std::int64_t CheckInput(const std::string& in, struct stat& info) {
  if (::stat(in.c_str(), &info) != 0) throw Failure(in + ": " + Errno());
  if (S_ISDIR(info.st_mode)) throw Failure(in + ": is a directory");
  if (!S_ISREG(info.st_mode)) throw Failure(in + ": not a regular file");
  return static_cast<std::int64_t>(info.st_size);
}

// OUT may not be IN, nor a directory.
void CheckOutput(const std::string& in, const struct stat& in_info, const std::string& out) {
  if (in == out) throw Failure(out + ": output and input are the same file");
  struct stat info;
  if (::stat(out.c_str(), &info) == 0) {
    if (info.st_dev == in_info.st_dev && info.st_ino == in_info.st_ino) {
      throw Failure(out + ": output and input are the same file");
    }
    if (S_ISDIR(info.st_mode)) throw Failure(out + ": is a directory");
  }
}

// Percentages on stderr, updated in place; only on a terminal and for large
// files, nothing otherwise.
class Progress {
 public:
  Progress(const char* verb, std::int64_t total)
      : verb_(verb), total_(total), on_(total > kProgressThreshold && ::isatty(2) == 1) {}
  ~Progress() {
    if (on_ && shown_ >= 0) std::fprintf(stderr, "\r\033[K");
  }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void Update(std::int64_t done) {
    if (!on_ || total_ <= 0) return;
    const int percent = static_cast<int>(done * 100 / total_);
    if (percent == shown_) return;
    shown_ = percent;
    std::fprintf(stderr, "\rhzl: %s %3d%%", verb_, percent);
    std::fflush(stderr);
  }
  bool On() const { return on_; }

 private:
  const char* verb_;
  std::int64_t total_;
  bool on_;
  int shown_ = -1;
};

class FdSource : public lzh::ByteSource {
 public:
  FdSource(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  std::size_t Read(std::uint8_t* buffer, std::size_t capacity) override {
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, capacity);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) throw Failure("cannot read " + path_ + ": " + Errno());
    }
  }

 private:
  int fd_;
  std::string path_;
};

class FdSink : public lzh::ByteSink {
 public:
  FdSink(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  void Write(const std::uint8_t* data, std::size_t size) override {
    while (size > 0) {
      const ssize_t put = ::write(fd_, data, size);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) throw Failure("cannot write " + path_ + ": " + Errno());
      data += put;
      size -= static_cast<std::size_t>(put);
    }
  }

 private:
  int fd_;
  std::string path_;
};

// Closes a descriptor when the scope ends.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return fd_; }
  // Closes now and reports a failure (a full disk can show up only here).
  void Close(const std::string& path) {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw Failure("cannot write " + path + ": " + Errno());
  }

 private:
  int fd_;
};

int Compress(const std::string& in, const std::string& out, bool best) {
  struct stat in_info;
  const std::int64_t size = CheckInput(in, in_info);
  CheckOutput(in, in_info, out);
  if (size > lzh::kMaxEncodeSize) {
    throw Failure(in + ": too large for the format (" + std::to_string(size) +
                  " bytes, at most 2147483647)");
  }
  Fd input(::open(in.c_str(), O_RDONLY | O_CLOEXEC));
  if (input.Get() < 0) throw Failure(in + ": " + Errno());

  TempOutput temp(out);
  Fd output(::open(temp.Path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  if (output.Get() < 0) throw Failure("cannot write " + out + ": " + Errno());
  FdSink sink(output.Get(), out);
  const auto u = static_cast<std::uint32_t>(size);
  const std::uint8_t header[8] = {'!', 'H', 'Z', 'L', static_cast<std::uint8_t>(u),
                                  static_cast<std::uint8_t>(u >> 8),
                                  static_cast<std::uint8_t>(u >> 16),
                                  static_cast<std::uint8_t>(u >> 24)};
  sink.Write(header, sizeof header);

  FdSource source(input.Get(), in);
  lzh::EncodeOptions options;
  options.best = best;
  {
    Progress progress("compressing", size);
    lzh::EncodeProgress report = nullptr;
    if (progress.On()) {
      report = [&progress](std::uint64_t done, std::uint64_t) {
        progress.Update(static_cast<std::int64_t>(done));
      };
    }
    try {
      lzh::LzhEncode(source, size, sink, options, report);
    } catch (const Failure&) {
      throw;
    } catch (const std::exception& e) {
      throw Failure(in + ": " + e.what());
    }
  }
  if (::fsync(output.Get()) != 0) throw Failure("cannot write " + out + ": " + Errno());
  output.Close(out);
  temp.Commit();
  return 0;
}

// Reads the declared size from the header; false when FILE is no "!HZL" file.
bool ReadHeader(const std::string& path, std::int32_t& size) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) throw Failure(path + ": " + Errno());
  std::uint8_t header[8];
  std::size_t have = 0;
  while (have < sizeof header) {
    const ssize_t got = ::read(fd.Get(), header + have, sizeof header - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw Failure("cannot read " + path + ": " + Errno());
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  if (have < sizeof header || std::memcmp(header, "!HZL", 4) != 0) return false;
  size = static_cast<std::int32_t>(static_cast<std::uint32_t>(header[4]) |
                                   static_cast<std::uint32_t>(header[5]) << 8 |
                                   static_cast<std::uint32_t>(header[6]) << 16 |
                                   static_cast<std::uint32_t>(header[7]) << 24);
  return true;
}

int Decompress(const std::string& in, const std::string& out) {
  // An input that is not there is DecompressFile's to report, in its words.
  struct stat in_info;
  const bool input_there = ::stat(in.c_str(), &in_info) == 0;
  if (input_there) {
    CheckInput(in, in_info);
    CheckOutput(in, in_info, out);
  } else if (in == out) {
    throw Failure(out + ": output and input are the same file");
  }
  std::int32_t declared = 0;
  bool is_hzl = false;
  if (input_there) {
    try {
      is_hzl = ReadHeader(in, declared);
    } catch (const Failure&) {
      // Unreadable: DecompressFile will say so.
    }
  }

  TempOutput temp(out);
  SourcePath = in;
  TargetPath = temp.Path();
  {
    // DecompressFile has no progress hook: watch the output grow instead.
    Progress progress("decompressing", is_hzl ? declared : 0);
    std::atomic<bool> done{false};
    std::thread watcher;
    if (progress.On()) {
      watcher = std::thread([&] {
        while (!done.load()) {
          struct stat info;
          if (::stat(TargetPath.c_str(), &info) == 0) progress.Update(info.st_size);
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
      });
    }
    std::string error;
    try {
      DecompressFile();
    } catch (const Exception& e) {
      error = e.Message();
    } catch (const std::exception& e) {
      error = in + ": " + e.what();
    }
    done = true;
    if (watcher.joinable()) watcher.join();
    if (!error.empty()) throw Failure(error);
  }
  temp.Commit();
  return 0;
}

int Info(const std::string& path) {
  struct stat info;
  const std::int64_t stored = CheckInput(path, info);
  std::int32_t size = 0;
  if (!ReadHeader(path, size)) {
    std::fprintf(stderr, "hzl: %s: not an \"!HZL\" compressed file\n", path.c_str());
    return 1;
  }
  std::printf("%s: \"!HZL\" compressed file\n", path.c_str());
  std::printf("  uncompressed size: %ld bytes%s\n", static_cast<long>(size),
              size <= 0 ? " (decompresses to an empty file)" : "");
  std::printf("  compressed size:   %lld bytes (8-byte header, %lld-byte stream)\n",
              static_cast<long long>(stored), static_cast<long long>(stored - 8));
  if (size > 0) {
    std::printf("  ratio:             %.1f%% of the original\n",
                100.0 * static_cast<double>(stored) / static_cast<double>(size));
  } else {
    std::printf("  ratio:             n/a\n");
  }
  return 0;
}

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// The decompressor's handles must be > 0: make sure 0, 1 and 2 are taken.
void KeepStandardDescriptorsOpen() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      if (::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) < 0) std::abort();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  KeepStandardDescriptorsOpen();
  std::signal(SIGINT, RemoveTempOnSignal);
  std::signal(SIGTERM, RemoveTempOnSignal);
  std::signal(SIGHUP, RemoveTempOnSignal);
  std::signal(SIGSEGV, RemoveTempOnSignal);
  std::signal(SIGABRT, RemoveTempOnSignal);

  if (argc < 2) return Usage();
  const std::string command = argv[1];
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::fputs(kHelp, stdout);
      return 0;
    }
  }
  try {
    if (command == "compress") {
      bool best = false;
      int first = 2;
      if (argc > 2 && std::string(argv[2]) == "--best") {
        best = true;
        first = 3;
      }
      if (argc - first != 2) return Usage();
      for (int i = first; i < argc; ++i) {
        if (argv[i][0] == '-' && argv[i][1] != '\0') return Usage();
      }
      return Compress(argv[first], argv[first + 1], best);
    }
    if (command == "decompress") {
      if (argc != 4 || argv[2][0] == '-' || argv[3][0] == '-') return Usage();
      return Decompress(argv[2], argv[3]);
    }
    if (command == "info") {
      if (argc != 3 || argv[2][0] == '-') return Usage();
      return Info(argv[2]);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "hzl: %s\n", e.what());
    return 1;
  }
  return Usage();
}
