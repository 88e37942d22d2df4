// hzl: makes, unpacks, checks and describes files in the "!HZL" compressed
// format.
//
//   hzl compress [-v] [--best] IN OUT   "!HZL", the size (int32 LE), the LZH stream
//   hzl decompress [-v] IN OUT          through DecompressFile, as the launcher does
//   hzl info FILE                       header, sizes and ratio
//   hzl test [-v] FILE...               decodes each file in full and judges it
//
// "-" is standard input as IN or FILE, standard output as OUT. What OUT may
// be, and how it is written, is tools/common/output_file.h: only a regular
// file is ever replaced (through a temporary file beside it, renamed over it
// on success), a FIFO, a device, a socket or standard output is written
// straight into. IN is opened once, and everything reads that one open
// file. Errors and findings go to stderr as "hzl: FILE: message"; with -v
// one line per file, as gzip -v writes it.
// Exit codes: 0 success, 1 failure or finding, 2 usage error.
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
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "compress/decompress.h"
#include "compress/hzl_format.h"
#include "compress/hzl_verdict.h"
#include "host/exceptions.h"
#include "tools/common/compress_file.h"
#include "tools/common/input_file.h"
#include "tools/common/output_file.h"
#include "tools/common/tool_error.h"
#include "tools/common/version.h"

namespace {

using tools::ToolError;

constexpr std::int64_t kProgressThreshold = 4 << 20;  // show progress above 4 MB

constexpr char kUsage[] =
    "usage: hzl compress [-v] [--best] IN OUT\n"
    "       hzl decompress [-v] IN OUT\n"
    "       hzl info FILE\n"
    "       hzl test [-v] FILE...\n"
    "       hzl --help | -V | --version\n";

constexpr char kHelp[] =
    "\n"
    "Makes and unpacks files in the \"!HZL\" compressed format: the bytes \"!HZL\",\n"
    "the uncompressed size (signed 32-bit little-endian) and the LZH bit stream.\n"
    "\n"
    "  compress    compress IN into OUT; --best parses harder (smaller, slower).\n"
    "              IN may hold at most 2147483647 bytes.\n"
    "  decompress  decompress IN into OUT exactly as the launcher does.\n"
    "  -v          (compress, decompress) one line per file on stderr, as gzip -v:\n"
    "              \"IN:  58.7% -- created OUT\", the share of the uncompressed\n"
    "              size that the compressed file saves.\n"
    "  info        tell whether FILE is an \"!HZL\" file, its sizes and ratio\n"
    "              (from the header alone: the body is not decoded).\n"
    "  test        decode each FILE in full, writing nothing; silent for a sound\n"
    "              file (-v: \"FILE: ok\" on stdout), \"hzl: FILE: what is wrong\"\n"
    "              on stderr otherwise. A body that does not decode, bytes after\n"
    "              the end of the stream and a body behind a size of 0 or less\n"
    "              are faults; exit status 1 if any file has one.\n"
    "\n"
    "\"-\" reads standard input (IN, FILE) or writes standard output (OUT);\n"
    "compressed data is not written to a terminal. OUT, when a regular file or\n"
    "a link to one, is replaced only when the whole run succeeds (a link stays a\n"
    "link); a FIFO, a character device or a socket is written into; a directory\n"
    "is refused. OUT may not be IN. IN is opened once: a FIFO, a pipe or \"<(...)\"\n"
    "is read as a stream, whatever OUT is. \"--\" ends the options.\n"
    "Exit status: 0 success, 1 failure, 2 usage error.\n";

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

// The line of -v, as gzip -v writes it: the input, the share of the
// uncompressed size that the compressed form saves, and what became of OUT.
void Tell(const std::string& in, const tools::OutputFile& out, std::int64_t uncompressed,
          std::int64_t compressed) {
  const double saved =
      uncompressed > 0
          ? 100.0 * (1.0 - static_cast<double>(compressed) / static_cast<double>(uncompressed))
          : 0.0;
  const char* what = out.Stream() ? "written to" : out.Replaces() ? "replaced" : "created";
  tools::FlushStandardOutput();
  std::fprintf(stderr, "%s:\t%5.1f%% -- %s %s\n", in == "-" ? "stdin" : in.c_str(), saved, what,
               out.Name() == "-" ? "stdout" : out.Name().c_str());
}

int Compress(const std::string& in_name, const std::string& out_name, bool best, bool verbose) {
  if (in_name == out_name && in_name != "-")
    throw ToolError(out_name, "output and input are the same file");
  tools::InputFile in(in_name);
  tools::OutputFile out(out_name, &in.Info(), true);
  Progress progress("compressing", in.Regular() ? static_cast<std::int64_t>(in.Info().st_size) : 0);
  std::function<void(std::int64_t, std::int64_t)> report;
  if (progress.On())
    report = [&progress](std::int64_t done, std::int64_t) { progress.Update(done); };
  const std::int64_t size = tools::CompressFile(in, out, best, report);
  if (verbose) Tell(in_name, out, size, out.Written());
  return 0;
}

// An OutputFile as the verdict's sink: the decoded bytes of a stream output.
class OutputSink : public hzl_verdict::Sink {
 public:
  explicit OutputSink(tools::OutputFile& out) : out_(out) {}
  void Write(const std::uint8_t* data, std::size_t size) override { out_.Write(data, size); }

 private:
  tools::OutputFile& out_;
};

// Reads the declared size from the header; false when FILE is no "!HZL" file.
bool ReadHeader(tools::InputFile& in, std::int32_t& size) {
  hzl_format::Header header{};
  std::string error;
  const std::int64_t have = in.Read(header.data(), header.size(), error);
  if (have < 0) throw ToolError(in.Name(), "cannot read: " + error);
  return hzl_format::ParseHeader(header.data(), static_cast<std::size_t>(have), size);
}

// The name by which DecompressFile opens the file that `in` has open: its
// descriptor's entry in /proc, which reaches the very file opened (also when
// the name has been given to another file since); the name itself where
// /proc is not there.
std::string OpenFileName(const tools::InputFile& in) {
  std::string proc = "/proc/self/fd/" + std::to_string(in.Fd());
  struct stat info {};
  if (::stat(proc.c_str(), &info) == 0 && info.st_dev == in.Info().st_dev &&
      info.st_ino == in.Info().st_ino) {
    return proc;
  }
  return in.Name();
}

// `text` with every `from` replaced by `to`.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::string::size_type at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A regular IN into a regular file: DecompressFile, as the launcher runs it,
// from the file IN has open into the temporary file. Answers the size
// written.
std::int64_t DecompressThroughFile(tools::InputFile& in, tools::OutputFile& out) {
  // The declared size, for the progress, read without moving the offset.
  hzl_format::Header header{};
  const ssize_t have = ::pread(in.Fd(), header.data(), header.size(), 0);
  std::int32_t declared = 0;
  const bool is_hzl =
      have > 0 && hzl_format::ParseHeader(header.data(), static_cast<std::size_t>(have), declared);
  out.CloseFd();
  SourcePath = OpenFileName(in);
  TargetPath = out.TempPath();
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
    error = e.what();
  }
  done = true;
  if (watcher.joinable()) watcher.join();
  if (!error.empty()) {
    // The decompressor names the files it was given: the temporary one and
    // the descriptor's entry are no names the user knows.
    const bool about_output = error.find(TargetPath) != std::string::npos;
    error = Replaced(Replaced(error, TargetPath, out.Name()), SourcePath, in.Name());
    throw ToolError(about_output ? out.Name() : in.Name(), error);
  }
  out.Commit();
  return is_hzl && declared > 0 ? declared : 0;
}

// The verdict's source that counts what it reads: the compressed size of a
// stream, for -v.
class CountingSource : public hzl_verdict::Source {
 public:
  explicit CountingSource(tools::InputFile& file) : file_(file) {}
  std::int64_t Read(std::uint8_t* buffer, std::size_t capacity, std::string& error) override {
    const std::int64_t got = file_.Read(buffer, capacity, error);
    if (got > 0) count_ += got;
    return got;
  }
  std::int64_t Count() const { return count_; }

 private:
  tools::InputFile& file_;
  std::int64_t count_ = 0;
};

// From a stream, or into one: the same decoder (LzhDecode, which
// DecompressFile runs) through the verdict, its output straight into OUT.
// What DecompressFile ignores (bytes after the stream, a body behind a size
// of 0 or less) is ignored here too. Answers the bytes read.
std::int64_t DecompressStreaming(tools::InputFile& in, tools::OutputFile& out) {
  CountingSource source(in);
  OutputSink sink(out);
  const hzl_verdict::Verdict verdict = hzl_verdict::Judge(source, in.Name(), &sink);
  if (!verdict.Decodes()) throw ToolError(in.Name(), verdict.message);
  out.Commit();
  return source.Count();
}

int Decompress(const std::string& in_name, const std::string& out_name, bool verbose) {
  if (in_name == out_name && in_name != "-")
    throw ToolError(out_name, "output and input are the same file");
  // IN is opened once, before OUT is touched, and everything reads that one
  // open file: a FIFO opened a second time waits for a writer that has gone,
  // and a pipe (standard input, "<(...)") has lost its header. Opening a
  // FIFO waits for its writer.
  std::optional<tools::InputFile> opened;
  try {
    opened.emplace(in_name);
  } catch (const ToolError&) {
    // Into a file, an input that cannot be opened is told in DecompressFile's
    // words, as the launcher would meet it; into a stream, and for a
    // directory, in the system's.
    struct stat info {};
    const bool directory = ::stat(in_name.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    const bool stream =
        out_name == "-" ||
        (::stat(out_name.c_str(), &info) == 0 &&
         (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode) || S_ISSOCK(info.st_mode)));
    if (directory || stream) throw;
    throw ToolError(in_name, FormatMessage1(lzrw1_messages::kInputNotFound, in_name));
  }
  tools::InputFile& in = *opened;
  tools::OutputFile out(out_name, &in.Info(), false);
  if (in.IsStandardInput() || !in.Regular() || out.Stream()) {
    const std::int64_t read = DecompressStreaming(in, out);
    if (verbose) Tell(in_name, out, out.Written(), read);
  } else {
    const std::int64_t written = DecompressThroughFile(in, out);
    if (verbose) Tell(in_name, out, written, static_cast<std::int64_t>(in.Info().st_size));
  }
  return 0;
}

int Info(const std::string& path) {
  tools::InputFile in(path);
  std::int32_t size = 0;
  if (!ReadHeader(in, size)) throw ToolError(path, "not an \"!HZL\" compressed file");
  std::int64_t stored = static_cast<std::int64_t>(in.Info().st_size);
  if (!in.Regular()) {
    // A pipe: count what follows the header.
    stored = static_cast<std::int64_t>(hzl_format::kHeaderSize);
    std::vector<std::uint8_t> block(1 << 16);
    for (;;) {
      std::string error;
      const std::int64_t got = in.Read(block.data(), block.size(), error);
      if (got < 0) throw ToolError(path, "cannot read: " + error);
      if (got == 0) break;
      stored += got;
    }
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
  std::printf("  body:              not decoded; \"hzl test %s\" decodes and checks it\n",
              path.c_str());
  return 0;
}

// hzl test: each file judged by the one verdict (compress/hzl_verdict.h),
// the one that the payload check and hzl-probe give too.
int Test(const std::vector<std::string>& paths, bool verbose) {
  int status = 0;
  for (const std::string& path : paths) {
    try {
      tools::InputFile in(path);
      tools::InputSource source(in);
      const hzl_verdict::Verdict verdict = hzl_verdict::Judge(source, path);
      if (!verdict.Sound()) {
        tools::Report("hzl", path, verdict.message);
        status = 1;
      } else if (verbose) {
        std::printf("%s: ok\n", path.c_str());
      }
    } catch (const ToolError& e) {
      tools::Report("hzl", e.File(), e.what());
      status = 1;
    }
  }
  return status;
}

// A usage error: what was wrong, then the usage.
int Usage(const std::string& what) {
  std::fprintf(stderr, "hzl: %s\n", what.c_str());
  std::fputs(kUsage, stderr);
  return 2;
}

// The words after the command: options up to "--", then operands. An
// argument that begins with '-' and is not "-" alone is an option.
struct CommandLine {
  bool best = false;
  bool verbose = false;
  std::vector<std::string> operands;
  std::string error;  // the first usage error, empty when none
};

// `names` are the operands the command takes, the last one repeated when
// `repeat` is set; `options` the options it takes ("--best", "-v").
CommandLine ParseCommand(int argc, char** argv, const std::string& command,
                         const std::vector<std::string>& names, bool repeat,
                         const std::vector<std::string>& options) {
  CommandLine line;
  bool options_end = false;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!options_end && arg == "--") {
      options_end = true;
      continue;
    }
    if (!options_end && arg.size() > 1 && arg[0] == '-') {
      const bool taken = std::find(options.begin(), options.end(), arg) != options.end();
      if (taken && arg == "--best") line.best = true;
      if (taken && arg == "-v") line.verbose = true;
      if (!taken && line.error.empty()) line.error = command + ": unknown option '" + arg + "'";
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

int Run(int argc, char** argv) {
  KeepStandardDescriptorsOpen();
  tools::RemoveTemporaryOnSignal();

  if (argc < 2) return Usage("missing command");
  const std::string command = argv[1];
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") break;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (arg == "--version" || arg == "-V") {
      std::printf("hzl %s\n", tools::kVersion);
      return 0;
    }
  }
  try {
    if (command == "compress") {
      const CommandLine line =
          ParseCommand(argc, argv, command, {"IN", "OUT"}, false, {"--best", "-v"});
      if (!line.error.empty()) return Usage(line.error);
      return Compress(line.operands[0], line.operands[1], line.best, line.verbose);
    }
    if (command == "decompress") {
      const CommandLine line = ParseCommand(argc, argv, command, {"IN", "OUT"}, false, {"-v"});
      if (!line.error.empty()) return Usage(line.error);
      return Decompress(line.operands[0], line.operands[1], line.verbose);
    }
    if (command == "info") {
      const CommandLine line = ParseCommand(argc, argv, command, {"FILE"}, false, {});
      if (!line.error.empty()) return Usage(line.error);
      return Info(line.operands[0]);
    }
    if (command == "test") {
      const CommandLine line = ParseCommand(argc, argv, command, {"FILE"}, true, {"-v"});
      if (!line.error.empty()) return Usage(line.error);
      return Test(line.operands, line.verbose);
    }
  } catch (const ToolError& e) {
    tools::Report("hzl", e.File(), e.what());
    return 1;
  } catch (const std::exception& e) {
    tools::Report("hzl", "", e.what());
    return 1;
  }
  if (command.size() > 1 && command[0] == '-') return Usage("unknown option '" + command + "'");
  return Usage("unknown command '" + command + "'");
}

}  // namespace

// What the tool printed on standard output must have arrived.
int main(int argc, char** argv) { return tools::FinishStandardOutput("hzl", Run(argc, argv)); }
