// hzl: makes, unpacks and describes files in the "!HZL" compressed format.
//
//   hzl compress [--best] IN OUT   "!HZL", the size (int32 LE), the LZH stream
//   hzl decompress IN OUT          through DecompressFile, as the launcher does
//   hzl info FILE                  header, sizes and ratio
//   hzl test FILE...               decodes each file in full and checks it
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

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "compress/decompress.h"
#include "compress/hzl_format.h"
#include "host/exceptions.h"
#include "lzh/encode/lzh_encode.h"
#include "lzh/lzh.h"

namespace {

constexpr std::int64_t kProgressThreshold = 4 * 1024 * 1024;  // show progress above 4 MB

constexpr char kUsage[] =
    "usage: hzl compress [--best] IN OUT\n"
    "       hzl decompress IN OUT\n"
    "       hzl info FILE\n"
    "       hzl test FILE...\n"
    "       hzl --help\n";

constexpr char kHelp[] =
    "\n"
    "Makes and unpacks files in the \"!HZL\" compressed format: the bytes \"!HZL\",\n"
    "the uncompressed size (signed 32-bit little-endian) and the LZH bit stream.\n"
    "\n"
    "  compress    compress IN into OUT; --best parses harder (smaller, slower).\n"
    "              IN may hold at most 2147483647 bytes.\n"
    "  decompress  decompress IN into OUT exactly as the launcher does.\n"
    "  info        tell whether FILE is an \"!HZL\" file, its sizes and ratio\n"
    "              (from the header alone: the body is not decoded).\n"
    "  test        decode each FILE in full, writing nothing, and print one line\n"
    "              per file: \"FILE: ok\" or what is wrong with it. A body that\n"
    "              does not decode, bytes after the end of the stream and a body\n"
    "              behind a size of 0 or less are faults; exit status 1 if any\n"
    "              file has one.\n"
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
    if (fd < 0) {
      // Name the folder: it is what is missing, not a folder or not
      // writable (OUT itself is not created yet).
      const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : final_path.substr(0, slash);
      throw Failure("cannot create a file next to " + final_path + ": folder " + folder + ": " + Errno());
    }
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
  const hzl_format::Header header = hzl_format::EncodeHeader(static_cast<std::int32_t>(size));
  sink.Write(header.data(), header.size());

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

// Reads up to `capacity` bytes, fewer only at the end of the file; -1 with
// errno set on a read error.
ssize_t ReadFully(int fd, std::uint8_t* buffer, std::size_t capacity) {
  std::size_t have = 0;
  while (have < capacity) {
    const ssize_t got = ::read(fd, buffer + have, capacity - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(have);
}

// Reads the declared size from the header; false when FILE is no "!HZL" file.
bool ReadHeader(const std::string& path, std::int32_t& size) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) throw Failure(path + ": " + Errno());
  hzl_format::Header header{};
  const ssize_t have = ReadFully(fd.Get(), header.data(), header.size());
  if (have < 0) throw Failure("cannot read " + path + ": " + Errno());
  return hzl_format::ParseHeader(header.data(), static_cast<std::size_t>(have), size);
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
  std::printf("  body:              not decoded; \"hzl test %s\" decodes and checks it\n", path.c_str());
  return 0;
}

// ---- hzl test ---------------------------------------------------------------
//
// Each file is decoded by LzhDecode, the decoder that DecompressFile drives,
// through callbacks that read the file in blocks and count what goes by; the
// output is counted, never kept. The decoder asks for one byte more than a
// well-formed stream holds (it tops up its bits before each take, and the
// last take of a stream is a single bit), so:
//   - a file that ends where the stream ends answers that last request with
//     nothing, and the decoder finishes normally;
//   - a file with bytes after the stream hands the first of them to the
//     decoder, which leaves it unused; it and everything behind it are
//     trailing bytes. The stream's last byte is the one before it.
// The callbacks carry no context, so the file in progress is module-wide.

struct TestInput {
  int fd = -1;
  std::uint8_t block[32768];
  std::size_t pos = 0;        // next byte of `block` to hand out
  std::size_t fill = 0;       // bytes in `block`
  std::int64_t delivered = 0; // body bytes handed to the decoder
  bool exhausted = false;     // a request found the file at its end
};
TestInput g_test;

// Refills the block once it is used up; false at the end of the file.
bool RefillTestBlock() {
  if (g_test.pos < g_test.fill) return true;
  const ssize_t got = ReadFully(g_test.fd, g_test.block, sizeof g_test.block);
  if (got < 0) throw Failure("cannot read: " + Errno());
  g_test.pos = 0;
  g_test.fill = static_cast<std::size_t>(got);
  return got > 0;
}

void ReadForTest(void* destination, std::uint16_t count, std::uint16_t& delivered) {
  std::size_t n = 0;
  while (n < count && RefillTestBlock()) {
    const std::size_t take = std::min<std::size_t>(count - n, g_test.fill - g_test.pos);
    std::memcpy(static_cast<std::uint8_t*>(destination) + n, g_test.block + g_test.pos, take);
    g_test.pos += take;
    n += take;
  }
  if (n < count) g_test.exhausted = true;
  g_test.delivered += static_cast<std::int64_t>(n);
  delivered = static_cast<std::uint16_t>(n);
}

void DiscardForTest(const void* /*source*/, std::uint16_t count, std::uint16_t& written) {
  written = count;
}

// The bytes left in the file from the read position on.
std::int64_t RestOfTestFile() {
  std::int64_t rest = 0;
  while (RefillTestBlock()) {
    rest += static_cast<std::int64_t>(g_test.fill - g_test.pos);
    g_test.pos = g_test.fill;
  }
  return rest;
}

// Raises what is wrong with `path`, in the words of the decompressor or the
// decoder where they have some; returns when the file is sound.
void TestFile(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) throw Failure(Errno());

  // The header as the decompressor reads it: the magic, compared, then the
  // size; a field that is cut short or unreadable is its read error.
  SourcePath = path;
  hzl_format::Header header{};
  constexpr auto kField = static_cast<std::int32_t>(hzl_format::kFieldSize);
  for (std::size_t at = 0; at < header.size(); at += hzl_format::kFieldSize) {
    const ssize_t got = ReadFully(fd.Get(), header.data() + at, hzl_format::kFieldSize);
    CheckRead(static_cast<std::int32_t>(got), kField);
    if (at == 0) CheckMagic(hzl_format::LittleEndian32(header.data()));
  }
  const auto size = static_cast<std::int32_t>(hzl_format::LittleEndian32(header.data() + hzl_format::kFieldSize));

  g_test = TestInput{};
  g_test.fd = fd.Get();
  if (size <= 0) {
    // Nothing is decoded, so any body is never looked at.
    const std::int64_t body = RestOfTestFile();
    if (body > 0) {
      throw Failure("uncompressed size " + std::to_string(size) + ", but a body of " +
                    std::to_string(body) + " bytes follows, which is never decoded");
    }
    return;
  }
  LzhDecode(size, ReadForTest, DiscardForTest);
  if (!g_test.exhausted) {
    // The decoder's last request got the first byte after the stream.
    const std::int64_t trailing = 1 + RestOfTestFile();
    const std::int64_t end = static_cast<std::int64_t>(hzl_format::kHeaderSize) + g_test.delivered - 1;
    throw Failure(std::to_string(trailing) + (trailing == 1 ? " byte" : " bytes") +
                  " after the end of the stream (from offset " + std::to_string(end) + ")");
  }
}

int Test(const std::vector<std::string>& paths) {
  int status = 0;
  for (const std::string& path : paths) {
    std::string problem;
    try {
      struct stat info;
      CheckInput(path, info);
    } catch (const Failure& e) {
      std::printf("%s\n", e.what());  // already begins with the path
      status = 1;
      continue;
    }
    try {
      TestFile(path);
    } catch (const Exception& e) {
      problem = e.Message();
    } catch (const Failure& e) {
      problem = e.what();
    } catch (const std::bad_alloc&) {
      problem = "out of memory";
    }
    g_test.fd = -1;
    if (problem.empty()) {
      std::printf("%s: ok\n", path.c_str());
    } else {
      std::printf("%s: %s\n", path.c_str(), problem.c_str());
      status = 1;
    }
  }
  std::fflush(stdout);
  return status;
}

// A usage error: what was wrong, then the usage.
int Usage(const std::string& what) {
  std::fprintf(stderr, "hzl: %s\n", what.c_str());
  std::fputs(kUsage, stderr);
  return 2;
}

// The words after the command: options, then operands. An argument that
// begins with '-' and is not "-" alone is an option.
struct CommandLine {
  bool best = false;
  std::vector<std::string> operands;
  std::string error;  // the first usage error, empty when none
};

// `names` are the operands the command takes, the last one repeated when
// `repeat` is set; `best` whether --best is allowed.
CommandLine ParseCommand(int argc, char** argv, const std::string& command,
                         const std::vector<std::string>& names, bool repeat, bool best) {
  CommandLine line;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.size() > 1 && arg[0] == '-') {
      if (best && arg == "--best") {
        line.best = true;
      } else if (line.error.empty()) {
        line.error = command + ": unknown option '" + arg + "'";
      }
      continue;
    }
    line.operands.push_back(arg);
  }
  if (!line.error.empty()) return line;
  if (line.operands.size() < names.size()) {
    line.error = command + ": missing operand " + names[line.operands.size()];
  } else if (!repeat && line.operands.size() > names.size()) {
    line.error = command + ": extra operand '" + line.operands[names.size()] + "'";
  }
  return line;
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

  if (argc < 2) return Usage("missing command");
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
      const CommandLine line = ParseCommand(argc, argv, command, {"IN", "OUT"}, false, true);
      if (!line.error.empty()) return Usage(line.error);
      return Compress(line.operands[0], line.operands[1], line.best);
    }
    if (command == "decompress") {
      const CommandLine line = ParseCommand(argc, argv, command, {"IN", "OUT"}, false, false);
      if (!line.error.empty()) return Usage(line.error);
      return Decompress(line.operands[0], line.operands[1]);
    }
    if (command == "info") {
      const CommandLine line = ParseCommand(argc, argv, command, {"FILE"}, false, false);
      if (!line.error.empty()) return Usage(line.error);
      return Info(line.operands[0]);
    }
    if (command == "test") {
      const CommandLine line = ParseCommand(argc, argv, command, {"FILE"}, true, false);
      if (!line.error.empty()) return Usage(line.error);
      return Test(line.operands);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "hzl: %s\n", e.what());
    return 1;
  }
  if (command.size() > 1 && command[0] == '-') return Usage("unknown option '" + command + "'");
  return Usage("unknown command '" + command + "'");
}
