// hzl: makes, unpacks, checks and describes files in the "!HZL" compressed
// format.
//
//   hzl compress [--best] IN OUT   "!HZL", the size (int32 LE), the LZH stream
//   hzl decompress IN OUT          through DecompressFile, as the launcher does
//   hzl info FILE                  header, sizes and ratio
//   hzl test [-v] FILE...          decodes each file in full and judges it
//
// "-" is standard input as IN or FILE, standard output as OUT. What OUT may
// be, and how it is written, is tools/common/output_file.h: only a regular
// file is ever replaced (through a temporary file beside it, renamed over it
// on success), a FIFO, a device, a socket or standard output is written
// straight into. Errors and findings go to stderr as "hzl: FILE: message".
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

constexpr std::int64_t kProgressThreshold = 4 * 1024 * 1024;  // show progress above 4 MB

constexpr char kUsage[] =
    "usage: hzl compress [--best] IN OUT\n"
    "       hzl decompress IN OUT\n"
    "       hzl info FILE\n"
    "       hzl test [-v] FILE...\n"
    "       hzl --help | --version\n";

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
    "is refused. OUT may not be IN. \"--\" ends the options.\n"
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

int Compress(const std::string& in_name, const std::string& out_name, bool best) {
  if (in_name == out_name && in_name != "-")
    throw ToolError(out_name, "output and input are the same file");
  tools::InputFile in(in_name);
  tools::OutputFile out(out_name, &in.Info(), true);
  Progress progress("compressing", in.Regular() ? static_cast<std::int64_t>(in.Info().st_size) : 0);
  std::function<void(std::int64_t, std::int64_t)> report;
  if (progress.On())
    report = [&progress](std::int64_t done, std::int64_t) { progress.Update(done); };
  tools::CompressFile(in, out, best, report);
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

// Into a regular file from a named input: DecompressFile, as the launcher
// runs it, into the temporary file.
void DecompressThroughFile(const std::string& in, tools::OutputFile& out, bool input_there) {
  std::int32_t declared = 0;
  bool is_hzl = false;
  if (input_there) {
    try {
      tools::InputFile header(in);
      is_hzl = ReadHeader(header, declared);
    } catch (const ToolError&) {
      // Unreadable: DecompressFile will say so.
    }
  }
  out.CloseFd();
  SourcePath = in;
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
    // The decompressor names the file it was given: the temporary one is
    // no name the user knows.
    const std::string::size_type at = error.find(TargetPath);
    if (at != std::string::npos) {
      error.replace(at, TargetPath.size(), out.Name());
      throw ToolError(out.Name(), error);
    }
    throw ToolError(in, error);
  }
  out.Commit();
}

// From standard input, or into a stream: the same decoder (LzhDecode, which
// DecompressFile runs) through the verdict, its output straight into OUT.
// What DecompressFile ignores (bytes after the stream, a body behind a size
// of 0 or less) is ignored here too.
void DecompressStreaming(tools::InputFile& in, tools::OutputFile& out) {
  tools::InputSource source(in);
  OutputSink sink(out);
  const hzl_verdict::Verdict verdict = hzl_verdict::Judge(source, in.Name(), &sink);
  if (!verdict.Decodes()) throw ToolError(in.Name(), verdict.message);
  out.Commit();
}

int Decompress(const std::string& in, const std::string& out_name) {
  if (in == out_name && in != "-") throw ToolError(out_name, "output and input are the same file");
  if (in == "-") {
    tools::InputFile input(in);
    tools::OutputFile out(out_name, &input.Info(), false);
    DecompressStreaming(input, out);
    return 0;
  }
  // Into a stream the input is opened first: opening a FIFO waits for its
  // reader, and a missing input is better told at once.
  struct stat out_info {};
  if (::stat(out_name.c_str(), &out_info) == 0 &&
      (S_ISFIFO(out_info.st_mode) || S_ISCHR(out_info.st_mode) || S_ISSOCK(out_info.st_mode))) {
    tools::InputFile input(in);
    tools::OutputFile out(out_name, &input.Info(), false);
    if (out.Stream()) {
      DecompressStreaming(input, out);
      return 0;
    }
    // Replaced by a regular file meanwhile: on as below.
  }
  // Otherwise an input that is not there is DecompressFile's to report, in
  // its words.
  struct stat in_info {};
  const bool input_there = ::stat(in.c_str(), &in_info) == 0;
  if (input_there && S_ISDIR(in_info.st_mode)) throw ToolError(in, "is a directory");
  tools::OutputFile out(out_name, input_there ? &in_info : nullptr, false);
  if (out.Stream()) {
    tools::InputFile input(in);
    DecompressStreaming(input, out);
  } else {
    DecompressThroughFile(in, out, input_there);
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
  std::fflush(stdout);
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

}  // namespace

int main(int argc, char** argv) {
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
    if (arg == "--version") {
      std::printf("hzl %s\n", tools::kVersion);
      return 0;
    }
  }
  try {
    if (command == "compress") {
      const CommandLine line = ParseCommand(argc, argv, command, {"IN", "OUT"}, false, {"--best"});
      if (!line.error.empty()) return Usage(line.error);
      return Compress(line.operands[0], line.operands[1], line.best);
    }
    if (command == "decompress") {
      const CommandLine line = ParseCommand(argc, argv, command, {"IN", "OUT"}, false, {});
      if (!line.error.empty()) return Usage(line.error);
      return Decompress(line.operands[0], line.operands[1]);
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
