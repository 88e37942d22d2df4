// The hzl tool, run as a program against good and bad input, each test in a
// scratch folder of its own. HZL_BINARY (from CMake) names the built tool.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/hzl_file.h"
#include "tests/support/posix_scratch.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Result {
  int code;  // exit code, or 128 + signal
  std::string out, err;
};

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes Sample(std::size_t size) {
  Bytes data(size);
  std::uint32_t x = 99;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    data[i] = (i / 500) % 2 == 0 ? static_cast<std::uint8_t>(x >> 16)
                                 : static_cast<std::uint8_t>("round trip "[i % 11]);
  }
  return data;
}

Bytes Hzl(std::int32_t size, const Bytes& body) { return test_support::HzlFile(size, body); }

class HzlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::MakeScratchFolder("hzl-test");
    ASSERT_FALSE(dir_.empty());
    work_ = dir_ + "/work";
    ASSERT_EQ(::mkdir(work_.c_str(), 0700), 0);
  }
  void TearDown() override { test_support::RemoveTree(dir_); }

  // A path in the work folder, where the tool reads and writes.
  std::string P(const std::string& name) const { return work_ + "/" + name; }

  void Write(const std::string& name, const Bytes& bytes) const {
    std::ofstream out(P(name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  Bytes Read(const std::string& name) const {
    const std::string text = ReadText(P(name));
    return Bytes(text.begin(), text.end());
  }
  bool Exists(const std::string& name) const {
    struct stat info;
    return ::lstat(P(name).c_str(), &info) == 0;
  }
  // Names in the work folder, temporary files of the tool included.
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    DIR* folder = ::opendir(work_.c_str());
    if (folder == nullptr) return names;
    while (const dirent* entry = ::readdir(folder)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(folder);
    std::sort(names.begin(), names.end());
    return names;
  }

  // Runs hzl with `args`, stdout and stderr into files of the scratch folder.
  // With `as_nobody`, a test running as root runs the tool as user and group
  // nobody, without supplementary groups, so that permission bits bind it as
  // they bind everybody else; the tool must then be able to reach the work
  // folder, or the run answers kNobodyCannotReach.
  // With `stdin_path`, standard input is that file (or FIFO) instead of the
  // test's own.
  Result Run(const std::vector<std::string>& args, bool as_nobody = false,
             const std::string& stdin_path = "") const {
    const std::string out = dir_ + "/stdout";
    const std::string err = dir_ + "/stderr";
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(o, 1);
      ::dup2(e, 2);
      if (!stdin_path.empty()) {
        const int i = ::open(stdin_path.c_str(), O_RDONLY);
        if (i < 0) ::_exit(126);
        ::dup2(i, 0);
      }
      if (as_nobody && ::geteuid() == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
          ::_exit(kNobodyCannotReach);
        }
        if (::access(HZL_BINARY, X_OK) != 0 || ::access(work_.c_str(), X_OK) != 0) {
          ::_exit(kNobodyCannotReach);
        }
      }
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(HZL_BINARY));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(HZL_BINARY, argv.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    Result r{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), ReadText(out),
             ReadText(err)};
    ::unlink(out.c_str());
    ::unlink(err.c_str());
    return r;
  }

  // The input's bytes and modification time, to show that a run left it alone.
  struct Snapshot {
    Bytes bytes;
    std::int64_t mtime_ns;
    bool operator==(const Snapshot& o) const { return bytes == o.bytes && mtime_ns == o.mtime_ns; }
  };
  Snapshot Snap(const std::string& name) const {
    struct stat info {};
    ::stat(P(name).c_str(), &info);
    return {Read(name),
            static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
  }

  // Hands the scratch folder and the named entries of the work folder to
  // nobody, for a run as nobody; a test not running as root keeps its own.
  void GiveToNobody(const std::vector<std::string>& names) const {
    if (::geteuid() != 0) return;
    ASSERT_EQ(::chown(dir_.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown(work_.c_str(), kNobody, kNobody), 0);
    for (const std::string& name : names) ASSERT_EQ(::lchown(P(name).c_str(), kNobody, kNobody), 0);
  }

  static constexpr uid_t kNobody = 65534;
  // Exit code of a run as nobody that could not become nobody or could not
  // reach the tool or the work folder; hzl itself answers 0, 1 or 2.
  static constexpr int kNobodyCannotReach = 125;

  std::string dir_;   // the scratch folder: the work folder and captured output
  std::string work_;  // the tool's files, and nothing else
};

TEST_F(HzlTest, RoundTripsThroughCompressInfoAndDecompress) {
  struct Case {
    const char* name;
    Bytes data;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"empty file", {}, {}},
      {"one byte", {'x'}, {}},
      {"70000 spaces", Bytes(70000, ' '), {}},
      {"mixed 200 KB", Sample(200000), {}},
      {"mixed 200 KB, --best", Sample(200000), {"--best"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write("in.bin", c.data);
    std::vector<std::string> args = {"compress"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {P("in.bin"), P("in.hzl")});
    Result r = Run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const Bytes packed = Read("in.hzl");
    ASSERT_GE(packed.size(), 8u);
    EXPECT_EQ(Bytes(packed.begin(), packed.begin() + 8),
              Hzl(static_cast<std::int32_t>(c.data.size()), {}));

    r = Run({"info", P("in.hzl")});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("uncompressed size: " + std::to_string(c.data.size()) + " bytes"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("compressed size:   " + std::to_string(packed.size()) + " bytes"),
              std::string::npos)
        << r.out;

    Write("out.bin", Bytes(10, 'o'));  // an older output is replaced
    r = Run({"decompress", P("in.hzl"), P("out.bin")});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Read("out.bin"), c.data);
  }
  // Nothing but the three files is left: no temporary file.
  EXPECT_EQ(Listing(), (std::vector<std::string>{"in.bin", "in.hzl", "out.bin"}));
}

TEST_F(HzlTest, BadInputFailsCleanlyAndLeavesNothingBehind) {
  struct Case {
    const char* name;
    std::vector<std::string> command;  // with IN and OUT appended
    Bytes input;                       // written as "in" unless `directory`
    bool directory;
    std::string message;  // expected in stderr
  };
  const std::string in = P("in");
  const Case cases[] = {
      {"decompress: empty file",
       {"decompress"},
       {},
       false,
       "Lzrw1 : ERROR READING FROM " + in + " !"},
      {"decompress: wrong magic",
       {"decompress"},
       {'G', 'I', 'F', '8', '9', 'a', 0, 0, 1},
       false,
       "Lzrw1 : " + in + " : NOT A COMPRESSED FILE !"},
      {"decompress: header cut after 6 bytes",
       {"decompress"},
       test_support::Cut(Hzl(9, {}), 6),
       false,
       "Lzrw1 : ERROR READING FROM " + in + " !"},
      {"decompress: body cut short",
       {"decompress"},
       Hzl(1000, {0xF6, 0xFB}),
       false,
       "LZH : Compressed data ends too early"},
      {"decompress: directory as input", {"decompress"}, {}, true, in + ": is a directory"},
      {"compress: directory as input", {"compress"}, {}, true, in + ": is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.directory) {
      ASSERT_EQ(::mkdir(in.c_str(), 0700), 0);
    } else {
      Write("in", c.input);
    }
    const Snapshot before = c.directory ? Snapshot{} : Snap("in");
    for (const bool old_output : {false, true}) {
      if (old_output) Write("out", {'o', 'l', 'd'});
      std::vector<std::string> args = c.command;
      args.insert(args.end(), {in, P("out")});
      const Result r = Run(args);
      EXPECT_EQ(r.code, 1);
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      EXPECT_EQ(r.out, "");
      if (old_output) {
        EXPECT_EQ(Read("out"), (Bytes{'o', 'l', 'd'})) << "an existing output must survive";
      } else {
        EXPECT_FALSE(Exists("out"));
      }
      if (!c.directory) {
        EXPECT_TRUE(Snap("in") == before) << "input changed";
      }
      EXPECT_EQ(Listing().size(), old_output ? 2u : 1u) << "a temporary file was left";
      ::unlink(P("out").c_str());
    }
    ::remove(in.c_str());
  }
}

TEST_F(HzlTest, MissingInputIsReported) {
  struct Case {
    const char* command;
    std::string message;
  };
  const Case cases[] = {
      {"compress", P("none") + ": No such file or directory"},
      {"decompress", "hzl: " + P("none") + ": Lzrw1 : Inputfile " + P("none") + " not found !"},
      {"info", P("none") + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    std::vector<std::string> args = {c.command, P("none")};
    if (std::string(c.command) != "info") args.push_back(P("out"));
    const Result r = Run(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(Listing().empty()) << "no output and no temporary file";
  }
}

TEST_F(HzlTest, OutputThatIsTheInputOrCannotBeWrittenIsRefused) {
  Write("data", Sample(5000));
  ASSERT_EQ(Run({"compress", P("data"), P("packed")}).code, 0);
  ASSERT_EQ(::link(P("packed").c_str(), P("hardlink").c_str()), 0);
  ASSERT_EQ(::symlink("packed", P("symlink").c_str()), 0);
  ASSERT_EQ(::mkdir(P("folder").c_str(), 0700), 0);
  struct Case {
    const char* name;
    const char* command;
    std::string out;
    std::string message;
  };
  const Case cases[] = {
      {"same path", "decompress", P("packed"), "output and input are the same file"},
      {"same path, compress", "compress", P("packed"), "output and input are the same file"},
      {"hard link to the input", "decompress", P("hardlink"), "output and input are the same file"},
      {"symbolic link to the input", "compress", P("symlink"),
       "output and input are the same file"},
      {"output is a directory", "decompress", P("folder"), P("folder") + ": is a directory"},
      // The folder is named, and what is wrong with it.
      {"folder does not exist", "decompress", P("nowhere/out"),
       "hzl: " + P("nowhere/out") + ": cannot create a file in the folder " + P("nowhere") +
           ": No such file or directory"},
      {"folder is a regular file", "decompress", P("data/out"),
       "hzl: " + P("data/out") + ": cannot create a file in the folder " + P("data") +
           ": Not a directory"},
      {"folder is a regular file, compress", "compress", P("data/out"),
       "hzl: " + P("data/out") + ": cannot create a file in the folder " + P("data") +
           ": Not a directory"},
  };
  const Snapshot packed = Snap("packed");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = Run({c.command, P("packed"), c.out});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(Snap("packed") == packed) << "input changed";
  }
  EXPECT_EQ(Listing(),
            (std::vector<std::string>{"data", "folder", "hardlink", "packed", "symlink"}));
}

TEST_F(HzlTest, FolderWithoutWritePermissionIsRefused) {
  // Root may write into a mode 0500 folder, so the tool runs as nobody there.
  Write("data", Sample(100));
  ASSERT_EQ(::mkdir(P("ro").c_str(), 0500), 0);
  GiveToNobody({"data", "ro"});
  const Result r = Run({"compress", P("data"), P("ro/out")}, true);
  if (r.code == kNobodyCannotReach) {
    GTEST_SKIP() << "running as root, and user nobody cannot reach " << work_ << " or "
                 << HZL_BINARY;
  }
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("hzl: " + P("ro/out") + ": cannot create a file in the folder " + P("ro") +
                       ": Permission denied"),
            std::string::npos)
      << r.err;
  ::chmod(P("ro").c_str(), 0700);
  EXPECT_FALSE(Exists("ro/out"));
}

TEST_F(HzlTest, InputTooLargeForTheFormatIsRefusedBeforeReading) {
  // 2^31 bytes, one more than the format can describe; sparse, so it costs
  // no disk space.
  {
    const int fd = ::open(P("huge").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 2147483648LL), 0);
    ::close(fd);
  }
  const Result r = Run({"compress", P("huge"), P("out")});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("too large for the format (2147483648 bytes, at most 2147483647)"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(Exists("out"));
  EXPECT_EQ(Listing().size(), 1u);
}

TEST_F(HzlTest, InfoTellsHzlFilesFromOthers) {
  struct Case {
    const char* name;
    Bytes file;
    int code;
    std::string text;  // in stdout for 0, in stderr for 1
  };
  const Case cases[] = {
      {"example header", Hzl(556008, {1, 2, 3}), 0, "uncompressed size: 556008 bytes"},
      {"ratio", Hzl(22, {1, 2, 3}), 0, "ratio:             50.0% of the original"},
      {"size 0", Hzl(0, {}), 0, "uncompressed size: 0 bytes (decompresses to an empty file)"},
      {"negative size", Hzl(-1, {}), 0, "uncompressed size: -1 bytes"},
      {"not an HZL file", {'M', 'Z', 0x90, 0, 3, 0, 0, 0, 4}, 1, "not an \"!HZL\" compressed file"},
      {"cut header", test_support::Cut(Hzl(1, {}), 5), 1, "not an \"!HZL\" compressed file"},
      {"empty file", {}, 1, "not an \"!HZL\" compressed file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write("f", c.file);
    const Result r = Run({"info", P("f")});
    EXPECT_EQ(r.code, c.code);
    EXPECT_NE((c.code == 0 ? r.out : r.err).find(c.text), std::string::npos) << r.out << r.err;
  }
}

TEST_F(HzlTest, UsageErrorsSayWhatWasWrongThenExit2AndHelpExits0) {
  Write("a", {'x'});
  struct Case {
    std::vector<std::string> args;
    std::string what;  // the line before the usage
  };
  const Case cases[] = {
      {{}, "hzl: missing command"},
      {{"frobnicate", P("a"), P("b")}, "hzl: unknown command 'frobnicate'"},
      {{"--fast"}, "hzl: unknown option '--fast'"},
      {{"compress", P("a")}, "hzl: compress: missing operand OUT"},
      {{"compress"}, "hzl: compress: missing operand IN"},
      {{"compress", P("a"), P("b"), P("c")}, "hzl: compress: extra operand '" + P("c") + "'"},
      {{"compress", "--fast", P("a"), P("b")}, "hzl: compress: unknown option '--fast'"},
      {{"decompress", P("a")}, "hzl: decompress: missing operand OUT"},
      {{"decompress", "--best", P("a"), P("b")}, "hzl: decompress: unknown option '--best'"},
      {{"info"}, "hzl: info: missing operand FILE"},
      {{"info", P("a"), P("b")}, "hzl: info: extra operand '" + P("b") + "'"},
      {{"test"}, "hzl: test: missing operand FILE"},
      {{"test", P("a"), "-x"}, "hzl: test: unknown option '-x'"},
      {{"test", "--best", P("a")}, "hzl: test: unknown option '--best'"},
      {{"info", "-v", P("a")}, "hzl: info: unknown option '-v'"},
      // "--" ends the options: what follows is an operand, even "--help".
      {{"compress", "--", P("a")}, "hzl: compress: missing operand OUT"},
      {{"info", "--", "--help", P("a")}, "hzl: info: extra operand '" + P("a") + "'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = Run(c.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err.rfind(c.what + "\nusage: hzl", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
  }
  for (const char* help : {"--help", "-h"}) {
    const Result r = Run({help});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.rfind("usage: hzl", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("Exit status"), std::string::npos);
  }
  // --version and -V: the name and a version on stdout, whatever else is given.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, std::vector<std::string>{"-V"},
        std::vector<std::string>{"test", "--version", P("a")}}) {
    const Result r = Run(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.rfind("hzl ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find_first_of("0123456789"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(Listing(), std::vector<std::string>{"a"});
}

TEST_F(HzlTest, InfoSaysItDidNotDecodeAndPointsToTest) {
  Write("f", Hzl(5, {1, 2, 3}));
  const Result r = Run({"info", P("f")});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("not decoded; \"hzl test " + P("f") + "\""), std::string::npos) << r.out;
}

// ---- Where the output goes ---------------------------------------------------
//
// Every rule of OUT on real files of the scratch folder: only a regular file
// is ever replaced (a link stays a link, its target gets the bytes); a FIFO
// and a socket are written into while another process reads them; "-" is
// standard input and output; a directory is refused. No system file, no
// device node.
class HzlOutputTest : public HzlTest {
 protected:
  void SetUp() override {
    HzlTest::SetUp();
    data_ = Sample(60000);
    Write("data", data_);
    ASSERT_EQ(Run({"compress", P("data"), P("packed")}).code, 0);
    packed_ = Read("packed");
  }

  // (command, its input, the bytes OUT must get)
  struct Job {
    const char* command;
    const char* in;
    const Bytes* expected;
  };
  std::vector<Job> Jobs() const {
    return {{"decompress", "packed", &data_}, {"compress", "data", &packed_}};
  }

  bool IsLink(const std::string& name, const std::string& target) const {
    struct stat info;
    if (::lstat(P(name).c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return false;
    char buffer[4096];
    const ssize_t n = ::readlink(P(name).c_str(), buffer, sizeof buffer);
    return n >= 0 && std::string(buffer, static_cast<std::size_t>(n)) == target;
  }
  mode_t Kind(const std::string& name) const {
    struct stat info {};
    ::lstat(P(name).c_str(), &info);
    return info.st_mode & S_IFMT;
  }
  // No temporary file of the tool anywhere in the work folder or below.
  bool NoTemporaryFile() const {
    bool none = true;
    std::vector<std::string> folders = {work_};
    while (!folders.empty()) {
      const std::string folder = folders.back();
      folders.pop_back();
      DIR* d = ::opendir(folder.c_str());
      if (d == nullptr) continue;
      while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (name.rfind(".hzl-tmp-", 0) == 0) none = false;
        struct stat info;
        if (::lstat((folder + "/" + name).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
          folders.push_back(folder + "/" + name);
        }
      }
      ::closedir(d);
    }
    return none;
  }

  // A child process that reads everything from the FIFO `fifo` (or, with
  // `socket_fd` >= 0, from the first connection to that listening socket)
  // into the file `into`; answers its pid.
  pid_t Reader(const std::string& fifo, const std::string& into, int socket_fd = -1) const {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    const int in =
        socket_fd >= 0 ? ::accept(socket_fd, nullptr, nullptr) : ::open(P(fifo).c_str(), O_RDONLY);
    const int out = ::open(P(into).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0) ::_exit(3);
    char buffer[8192];
    for (;;) {
      const ssize_t n = ::read(in, buffer, sizeof buffer);
      if (n <= 0) ::_exit(n == 0 ? 0 : 4);
      if (::write(out, buffer, static_cast<std::size_t>(n)) != n) ::_exit(5);
    }
  }
  // A child process that writes `bytes` into the FIFO `fifo`.
  pid_t Writer(const std::string& fifo, const Bytes& bytes) const {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    const int out = ::open(P(fifo).c_str(), O_WRONLY);
    if (out < 0) ::_exit(3);
    const ssize_t n = ::write(out, bytes.data(), bytes.size());
    ::_exit(n == static_cast<ssize_t>(bytes.size()) ? 0 : 4);
  }
  static int Wait(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  Bytes data_, packed_;
};

TEST_F(HzlOutputTest, ALinkStaysALinkAndItsTargetGetsTheBytes) {
  ASSERT_EQ(::mkdir(P("sub").c_str(), 0700), 0);
  struct Case {
    const char* name;
    std::string link;                                        // OUT
    std::vector<std::pair<std::string, std::string>> links;  // (link, its target), made in order
    std::string target;                                      // the file that must get the bytes
  };
  // Fault caught: the link replaced by a plain file (written beside it and
  // renamed over it), a relative target taken from the wrong folder, a
  // chain followed one step only, a missing target not made.
  const Case cases[] = {
      {"link to a regular file", "link", {{"link", "target"}}, "target"},
      {"chain of two links", "outer", {{"inner", "target"}, {"outer", "inner"}}, "target"},
      {"relative link in another folder", "sub/up", {{"sub/up", "../target"}}, "target"},
      {"absolute link", "abs", {{"abs", ""}}, "target"},
      {"link to a file not there yet", "dangling", {{"dangling", "new-target"}}, "new-target"},
  };
  for (const Job& job : Jobs()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(job.command) + ": " + c.name);
      Write("target", {'o', 'l', 'd'});
      ASSERT_EQ(::chmod(P("target").c_str(), 0640), 0);
      for (const auto& [link, to] : c.links) {
        ASSERT_EQ(::symlink(to.empty() ? P("target").c_str() : to.c_str(), P(link).c_str()), 0);
      }
      const Result r = Run({job.command, P(job.in), P(c.link)});
      EXPECT_EQ(r.code, 0) << r.err;
      for (const auto& [link, to] : c.links)
        EXPECT_TRUE(IsLink(link, to.empty() ? P("target") : to)) << link;
      EXPECT_EQ(Kind(c.target), static_cast<mode_t>(S_IFREG));
      EXPECT_EQ(Read(c.target), *job.expected);
      struct stat info {};
      ::stat(P(c.target).c_str(), &info);
      if (c.target == "target") {
        EXPECT_EQ(info.st_mode & 0777, 0640u) << "the replaced file lost its mode";
      }
      EXPECT_TRUE(NoTemporaryFile());
      for (const auto& [link, to] : c.links) ::unlink(P(link).c_str());
      ::unlink(P("new-target").c_str());
    }
  }
  // A failed run through a link leaves link and target as they were.
  Write("target", {'o', 'l', 'd'});
  ASSERT_EQ(::symlink("target", P("link").c_str()), 0);
  Write("broken", test_support::Cut(packed_, packed_.size() / 2));
  const Result r = Run({"decompress", P("broken"), P("link")});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(IsLink("link", "target"));
  EXPECT_EQ(Read("target"), (Bytes{'o', 'l', 'd'}));
  EXPECT_TRUE(NoTemporaryFile());
}

TEST_F(HzlOutputTest, AReadOnlyFileIsReplacedAndKeepsItsMode) {
  // Root may write a mode 0444 file anyway, so the tool runs as nobody.
  // Fault caught: the temporary file made read-only before the decompressor
  // opens it by its path, so that every such run fails.
  for (const Job& job : Jobs()) {
    SCOPED_TRACE(job.command);
    Write("readonly", {'o', 'l', 'd'});
    ASSERT_EQ(::chmod(P("readonly").c_str(), 0444), 0);
    GiveToNobody({"data", "packed", "readonly"});
    const Result r = Run({job.command, P(job.in), P("readonly")}, true);
    if (r.code == kNobodyCannotReach) {
      GTEST_SKIP() << "running as root, and user nobody cannot reach " << work_ << " or "
                   << HZL_BINARY;
    }
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Read("readonly"), *job.expected);
    struct stat info {};
    ::stat(P("readonly").c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0444u);
    EXPECT_TRUE(NoTemporaryFile());
    ::unlink(P("readonly").c_str());
  }
}

TEST_F(HzlOutputTest, AFifoIsWrittenIntoWhileAnotherProcessReadsIt) {
  ASSERT_EQ(::mkfifo(P("fifo").c_str(), 0600), 0);
  // Fault caught: the FIFO replaced by a regular file (the reader then waits
  // for ever, or gets nothing), a temporary file left beside it.
  for (const Job& job : Jobs()) {
    SCOPED_TRACE(job.command);
    const pid_t reader = Reader("fifo", "got");
    const Result r = Run({job.command, P(job.in), P("fifo")});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Wait(reader), 0);
    EXPECT_EQ(Kind("fifo"), static_cast<mode_t>(S_IFIFO)) << "the FIFO was replaced";
    EXPECT_EQ(Read("got"), *job.expected);
    EXPECT_TRUE(NoTemporaryFile());
  }
  // A missing input is told before the FIFO is opened: with no reader, the
  // open would wait for ever.
  for (const Job& job : Jobs()) {
    SCOPED_TRACE(job.command);
    const Result r = Run({job.command, P("none"), P("fifo")});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "hzl: " + P("none") + ": No such file or directory\n");
    EXPECT_EQ(Kind("fifo"), static_cast<mode_t>(S_IFIFO));
  }
  // A body cut short: the reader gets what was decoded, the run fails, the
  // FIFO stays.
  Write("broken", test_support::Cut(packed_, packed_.size() / 2));
  const pid_t reader = Reader("fifo", "got");
  const Result r = Run({"decompress", P("broken"), P("fifo")});
  EXPECT_EQ(Wait(reader), 0);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "hzl: " + P("broken") + ": LZH : Compressed data ends too early\n");
  EXPECT_EQ(Kind("fifo"), static_cast<mode_t>(S_IFIFO));
  const Bytes got = Read("got");
  EXPECT_LT(got.size(), data_.size());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), data_.begin()));
  EXPECT_TRUE(NoTemporaryFile());
}

TEST_F(HzlOutputTest, ASocketIsConnectedToAndWrittenInto) {
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = P("sock");
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  for (const Job& job : Jobs()) {
    SCOPED_TRACE(job.command);
    const pid_t reader = Reader("", "got", listener);
    const Result r = Run({job.command, P(job.in), path});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Wait(reader), 0);
    EXPECT_EQ(Kind("sock"), static_cast<mode_t>(S_IFSOCK)) << "the socket was replaced";
    EXPECT_EQ(Read("got"), *job.expected);
  }
  ::close(listener);
  EXPECT_TRUE(NoTemporaryFile());
}

TEST_F(HzlOutputTest, DashIsStandardInputAndStandardOutput) {
  Bytes trailing = packed_;
  trailing.push_back(0x5A);
  Write("trailing", trailing);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string stdin_file;  // in the work folder; empty: none
    const Bytes* out;        // what stdout must hold
  };
  // Fault caught: "-" taken as a file name (a file named "-" appears), the
  // output of a stream differing from that of a file.
  const Case cases[] = {
      {"decompress - -", {"decompress", "-", "-"}, "packed", &data_},
      {"decompress FILE -", {"decompress", P("packed"), "-"}, "", &data_},
      {"decompress, bytes after the stream ignored as the launcher does",
       {"decompress", "-", "-"},
       "trailing",
       &data_},
      {"compress - -", {"compress", "-", "-"}, "data", &packed_},
      {"compress FILE -", {"compress", P("data"), "-"}, "", &packed_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = Run(c.args, false, c.stdin_file.empty() ? "" : P(c.stdin_file));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Bytes(r.out.begin(), r.out.end()), *c.out);
    EXPECT_FALSE(Exists("-"));
  }
  // Standard input a pipe: compress must read it whole to state its size.
  ASSERT_EQ(::mkfifo(P("pipe").c_str(), 0600), 0);
  pid_t writer = Writer("pipe", data_);
  Result r = Run({"compress", "-", P("from-pipe")}, false, P("pipe"));
  EXPECT_EQ(Wait(writer), 0);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Read("from-pipe"), packed_);
  writer = Writer("pipe", packed_);
  r = Run({"decompress", "-", P("from-pipe")}, false, P("pipe"));
  EXPECT_EQ(Wait(writer), 0);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Read("from-pipe"), data_);
  // hzl test and info read "-" too, and name it so.
  r = Run({"test", "-"}, false, P("trailing"));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "hzl: -: 1 byte after the end of the stream (from offset " +
                       std::to_string(packed_.size()) + ")\n");
  r = Run({"info", "-"}, false, P("packed"));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("compressed size:   " + std::to_string(packed_.size()) + " bytes"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(Exists("-"));
  EXPECT_TRUE(NoTemporaryFile());
}

// Every kind of IN into every kind of OUT, each run in a shell as a user
// types it, against gzip -dc given the gzip of the same data through the
// same kind of input. Fault caught: IN opened a second time (a FIFO's second
// open waits for a writer that has gone, <(...) has lost its header), a
// non-regular IN sent through the temporary-file path, a link or FIFO OUT
// replaced, a temporary file left behind.
TEST_F(HzlOutputTest, EveryKindOfInputIntoEveryKindOfOutputGivesWhatGzipGives) {
  // More than a pipe holds, so that every stream is really streamed.
  const Bytes data = Sample(400000);
  Write("big", data);
  ASSERT_EQ(Run({"compress", P("big"), P("big.hzl")}).code, 0);
  struct InKind {
    const char* name;
    std::string setup;    // shell lines; F is the compressed file
    std::string before;   // in front of the command
    std::string operand;  // IN
    std::string after;    // behind the command
  };
  const InKind ins[] = {
      {"a regular file", "", "", "\"$F\"", ""},
      {"a symbolic link", "ln -s \"$F\" in", "", "in", ""},
      {"a FIFO", "mkfifo in; cat \"$F\" > in &", "", "in", ""},
      {"<(...)", "", "", "<(cat \"$F\")", ""},
      {"- from a pipe", "", "cat \"$F\" | ", "-", ""},
      {"- from a file", "", "", "-", " < \"$F\""},
  };
  struct OutKind {
    const char* name;
    std::string setup;
    std::string operand;  // OUT
    std::string after;    // behind the command
    std::string finish;   // once the command has ended
    std::string result;   // the file that holds what OUT got
    mode_t kind;          // what "out" must still be (0: nothing to check)
  };
  const OutKind outs[] = {
      {"a new file", "", "out", "", "", "out", S_IFREG},
      {"a file replaced", "printf old > out", "out", "", "", "out", S_IFREG},
      {"a symbolic link to a file", "printf old > target; ln -s target out", "out", "", "",
       "target", S_IFLNK},
      {"a FIFO", "mkfifo out; cat out > got & reader=$!", "out", "", "wait $reader", "got",
       S_IFIFO},
      // Bash keeps its end of a ">(...)" open for a while: the reader says
      // when it has seen the end.
      {">(...)", "", ">(cat > got; touch got.done)", "",
       "until [ -e got.done ]; do sleep 0.05; done", "got", 0},
      {"- into a pipe", "", "-", " | cat > got", "", "got", 0},
      {"- into a file", "", "-", " > got", "", "got", 0},
  };
  // Runs `command` in a new folder `run` of the work folder, IN's and OUT's
  // set-up first; answers the exit code. Stray readers and writers are
  // stopped, and every command is bounded, so a hang fails the case.
  const auto shell = [this](const std::string& run, const std::string& file,
                            const std::string& lines) {
    const std::string folder = P(run);
    EXPECT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string script = "set -o pipefail; trap 'kill $(jobs -p) 2>/dev/null' EXIT; cd \"" +
                               folder + "\" || exit 99; F=\"" + file + "\"; " + lines;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("HZL", HZL_BINARY, 1);
      const int err = ::open((dir_ + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(err, 2);
      ::execlp("timeout", "timeout", "-k", "5", "60", "bash", "-c", script.c_str(),
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return Wait(pid);
  };
  const std::string gz = P("big.gz");
  ASSERT_EQ(shell("gzip", P("big"), "gzip -c \"$F\" > " + gz), 0);
  int case_number = 0;
  for (const InKind& in : ins) {
    // The anchor: gzip -dc through the same kind of input.
    const std::string anchor = "anchor-" + std::to_string(case_number);
    ASSERT_EQ(shell(anchor, gz,
                    in.setup + "\n" + in.before + "timeout -k 2 20 gzip -dc " + in.operand +
                        in.after + " > expected"),
              0)
        << in.name << ": " << ReadText(dir_ + "/stderr");
    const Bytes expected = Read(anchor + "/expected");
    ASSERT_EQ(expected, data) << in.name;
    for (const OutKind& out : outs) {
      SCOPED_TRACE(std::string("IN ") + in.name + ", OUT " + out.name);
      const std::string run = "run-" + std::to_string(++case_number);
      const int code =
          shell(run, P("big.hzl"),
                in.setup + "\n" + out.setup + "\n(" + in.before +
                    "timeout -k 2 20 \"$HZL\" decompress " + in.operand + " " + out.operand +
                    in.after + out.after + ")\nrc=$?\n" + out.finish + "\nexit $rc");
      EXPECT_EQ(code, 0) << ReadText(dir_ + "/stderr");
      EXPECT_TRUE(Read(run + "/" + out.result) == expected) << "not what gzip -dc gives";
      if (out.kind != 0) {
        EXPECT_EQ(Kind(run + "/out"), out.kind) << "OUT changed its kind";
      }
    }
  }
  EXPECT_TRUE(NoTemporaryFile());
}

// -v, as gzip -v: one line per file on stderr with the share the compressed
// form saves and what became of OUT; nothing without it. Fault caught: the
// ratio the other way round (compressed / uncompressed), a stream's size not
// counted, the line on stdout among the data, "-" not named as gzip names it.
TEST_F(HzlOutputTest, VerboseTellsEachFileWithItsRatioAsGzipDoes) {
  char ratio[16];
  std::snprintf(
      ratio, sizeof ratio, "%5.1f%%",
      100.0 * (1.0 - static_cast<double>(packed_.size()) / static_cast<double>(data_.size())));
  struct Case {
    std::vector<std::string> args;
    std::string stdin_file;  // in the work folder; empty: none
    std::string line;        // on stderr
  };
  Write("old", {'o', 'l', 'd'});
  const Case cases[] = {
      {{"compress", "-v", P("data"), P("new.hzl")},
       "",
       P("data") + ":\t" + ratio + " -- created " + P("new.hzl")},
      {{"compress", "-v", P("data"), P("old")},
       "",
       P("data") + ":\t" + ratio + " -- replaced " + P("old")},
      {{"decompress", "-v", P("packed"), P("new.bin")},
       "",
       P("packed") + ":\t" + ratio + " -- created " + P("new.bin")},
      {{"decompress", "-v", P("packed"), "-"},
       "",
       P("packed") + ":\t" + ratio + " -- written to stdout"},
      {{"decompress", "-v", "-", P("from-stdin")},
       "packed",
       std::string("stdin:\t") + ratio + " -- created " + P("from-stdin")},
      {{"compress", "-v", "-", "-"},
       "data",
       std::string("stdin:\t") + ratio + " -- written to stdout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Result r = Run(c.args, false, c.stdin_file.empty() ? "" : P(c.stdin_file));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, c.line + "\n");
    if (c.args.back() == "-") {
      EXPECT_EQ(Bytes(r.out.begin(), r.out.end()), c.args[0] == "compress" ? packed_ : data_);
    } else {
      EXPECT_EQ(r.out, "");
    }
  }
  // Without -v, silence.
  const Result quiet = Run({"decompress", P("packed"), P("quiet")});
  EXPECT_EQ(quiet.code, 0);
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(Read("quiet"), data_);
}

TEST_F(HzlOutputTest, ADirectoryIsRefusedAndLeftAsItWas) {
  ASSERT_EQ(::mkdir(P("folder").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("folder", P("link-to-folder").c_str()), 0);
  {
    std::ofstream keep(P("folder/keep"));
    keep << "kept";
  }
  for (const Job& job : Jobs()) {
    for (const char* out : {"folder", "link-to-folder"}) {
      SCOPED_TRACE(std::string(job.command) + " into " + out);
      const Result r = Run({job.command, P(job.in), P(out)});
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.err, "hzl: " + P(out) + ": is a directory; not written\n");
      EXPECT_EQ(Kind("folder"), static_cast<mode_t>(S_IFDIR));
      EXPECT_TRUE(IsLink("link-to-folder", "folder"));
      EXPECT_EQ(ReadText(P("folder/keep")), "kept");
      EXPECT_TRUE(NoTemporaryFile());
    }
  }
}

// hzl test: the files are made by hzl compress, then damaged; what the tool
// reports is checked against what was done to them.
class HzlTestCommand : public HzlTest {
 protected:
  // `data` compressed by the tool, as it was written.
  Bytes Packed(const Bytes& data, bool best = false) {
    Write("plain", data);
    std::vector<std::string> args = {"compress"};
    if (best) args.push_back("--best");
    args.insert(args.end(), {P("plain"), P("packed")});
    const Result r = Run(args);
    EXPECT_EQ(r.code, 0) << r.err;
    Bytes packed = Read("packed");
    ::unlink(P("plain").c_str());
    ::unlink(P("packed").c_str());
    return packed;
  }
  // Runs hzl test on the one file `bytes` and checks that it wrote nothing,
  // left the file alone and printed nothing on stdout: a sound file is met
  // with silence, a finding goes to stderr.
  Result TestOne(const Bytes& bytes) {
    Write("f", bytes);
    const Snapshot before = Snap("f");
    Result r = Run({"test", P("f")});
    EXPECT_TRUE(Snap("f") == before) << "input changed";
    EXPECT_EQ(Listing(), std::vector<std::string>{"f"}) << "hzl test wrote something";
    EXPECT_EQ(r.out, "");
    return r;
  }
  // The line hzl test prints on stderr for a finding in "f".
  std::string Finding(const std::string& message) const {
    return "hzl: " + P("f") + ": " + message + "\n";
  }
  // What hzl decompress makes of `bytes`; empty when it fails.
  std::optional<Bytes> Decompressed(const Bytes& bytes) {
    Write("d.hzl", bytes);
    const Result r = Run({"decompress", P("d.hzl"), P("d.out")});
    std::optional<Bytes> out;
    if (r.code == 0) out = Read("d.out");
    ::unlink(P("d.hzl").c_str());
    ::unlink(P("d.out").c_str());
    return out;
  }
};

TEST_F(HzlTestCommand, SoundFilesAreOk) {
  struct Case {
    const char* name;
    Bytes data;
    bool best;
  };
  // Fault caught: a sound file reported as cut short or as having trailing
  // bytes (the decoder's one byte of look-ahead miscounted), at any length
  // of the stream's last byte.
  const Case cases[] = {
      {"empty file", {}, false},
      {"one byte", {'x'}, false},
      {"two bytes", {'x', 'y'}, false},
      {"70000 spaces", Bytes(70000, ' '), false},
      {"mixed 200 KB", Sample(200000), false},
      {"mixed 200 KB, --best", Sample(200000), true},
      {"mixed 40001 bytes", Sample(40001), false},
      {"mixed 7 bytes", Sample(7), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = TestOne(Packed(c.data, c.best));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    // -v says so, on stdout.
    const Result verbose = Run({"test", "-v", P("f")});
    EXPECT_EQ(verbose.code, 0);
    EXPECT_EQ(verbose.out, P("f") + ": ok\n");
    EXPECT_EQ(verbose.err, "");
  }
  // The hand-made stream of one 'A', and sizes of 0 or less with no body.
  for (const Bytes& file : {Hzl(1, {0xE6, 0x80}), Hzl(0, {}), Hzl(-7, {})}) {
    const Result r = TestOne(file);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(HzlTestCommand, FilesCutShortAreReportedInTheDecompressorsWords) {
  const Bytes packed = Packed(Sample(30000));
  ASSERT_GT(packed.size(), 100u);
  const std::string read_from = "Lzrw1 : ERROR READING FROM " + P("f") + " !";
  const std::string too_early = "LZH : Compressed data ends too early";
  struct Case {
    std::size_t length;
    std::string message;
  };
  // Fault caught: a cut file called sound, or the fault given the wrong
  // words; in the header each field is read as the decompressor reads it.
  const Case cases[] = {
      {0, read_from},
      {3, read_from},
      {4, read_from},
      {7, read_from},
      {8, too_early},
      {9, too_early},
      {packed.size() / 2, too_early},
      {packed.size() - 2, too_early},
      {packed.size() - 1, too_early},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const Bytes cut = test_support::Cut(packed, c.length);
    const Result r = TestOne(cut);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, Finding(c.message));
    EXPECT_FALSE(Decompressed(cut).has_value()) << "hzl decompress took a file that test refused";
  }
}

TEST_F(HzlTestCommand, BytesAfterTheStreamAreFound) {
  const Bytes data = Sample(30000);
  struct Case {
    const char* name;
    Bytes file;    // a sound file
    Bytes behind;  // appended to it
  };
  // Fault caught: the first trailing byte taken for part of the stream (it
  // is the one the decoder asks for beyond a sound file), a count or offset
  // off by one, trailing zeros overlooked.
  const Case cases[] = {
      {"one zero byte", Packed(data), {0}},
      {"one byte", Packed(data), {0xA5}},
      {"two bytes", Packed(data), {0xFF, 0x00}},
      {"a second copy of the file", Packed(data), Packed(data)},
      {"40000 bytes", Packed(data), Bytes(40000, 'z')},
      {"after one 'A'", Hzl(1, {0xE6, 0x80}), {0x00, 0x00, 0x00}},
      {"after one byte of data", Packed({'x'}), {'x'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = c.file;
    file.insert(file.end(), c.behind.begin(), c.behind.end());
    const Result r = TestOne(file);
    EXPECT_EQ(r.code, 1);
    const std::size_t n = c.behind.size();
    EXPECT_EQ(r.err, Finding(std::to_string(n) + (n == 1 ? " byte" : " bytes") +
                             " after the end of the stream (from offset " +
                             std::to_string(c.file.size()) + ")"));
    // The stream does end there: decompressing still gives what the sound
    // file gives.
    EXPECT_EQ(Decompressed(file), Decompressed(c.file));
  }
}

TEST_F(HzlTestCommand, ABodyBehindASizeOfZeroOrLessIsFound) {
  struct Case {
    std::int32_t size;
    Bytes body;
  };
  // Fault caught: a body that nothing ever decodes passed as sound.
  const Case cases[] = {
      {0, {0xE6, 0x80}},
      {-1, {0x00}},
      {-2147483647 - 1, Bytes(100, 7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const Result r = TestOne(Hzl(c.size, c.body));
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err,
              Finding("uncompressed size " + std::to_string(c.size) + ", but a body of " +
                      std::to_string(c.body.size()) + (c.body.size() == 1 ? " byte" : " bytes") +
                      " follows, which is never decoded"));
  }
}

TEST_F(HzlTestCommand, WhatIsNoHzlFileIsReported) {
  struct Case {
    const char* name;
    Bytes file;
    std::string message;
  };
  const Case cases[] = {
      {"an executable",
       {'M', 'Z', 0x90, 0, 3, 0, 0, 0, 4, 0},
       "Lzrw1 : " + P("f") + " : NOT A COMPRESSED FILE !"},
      {"four bytes, not the magic",
       {'G', 'I', 'F', '8'},
       "Lzrw1 : " + P("f") + " : NOT A COMPRESSED FILE !"},
      {"magic in the wrong byte order",
       {'L', 'Z', 'H', '!', 1, 0, 0, 0},
       "Lzrw1 : " + P("f") + " : NOT A COMPRESSED FILE !"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = TestOne(c.file);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, Finding(c.message));
  }
}

TEST_F(HzlTestCommand, AFileThatCannotBeOpenedIsReported) {
  // Root may read a mode 0000 file, so the tool runs as nobody there.
  Write("locked", Hzl(1, {0xE6, 0x80}));
  ASSERT_EQ(::chmod(P("locked").c_str(), 0), 0);
  GiveToNobody({"locked"});
  const Result r = Run({"test", P("locked")}, true);
  if (r.code == kNobodyCannotReach) {
    GTEST_SKIP() << "running as root, and user nobody cannot reach " << work_ << " or "
                 << HZL_BINARY;
  }
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "hzl: " + P("locked") + ": Permission denied\n");
  EXPECT_EQ(r.out, "");
}

TEST_F(HzlTestCommand, SeveralFilesOneLineEachAndTheWorstDecides) {
  const Bytes sound = Packed(Sample(5000));
  Bytes trailing = sound;
  trailing.push_back(0);
  Write("sound1", sound);
  Write("sound2", Hzl(1, {0xE6, 0x80}));
  Write("cut", test_support::Cut(sound, sound.size() - 1));
  Write("trailing", trailing);
  ASSERT_EQ(::mkdir(P("folder").c_str(), 0700), 0);
  struct Case {
    std::vector<std::string> files;
    int code;
    std::vector<std::string> results;  // after "FILE: ", one per file
  };
  // Fault caught: a later good file clearing an earlier fault, a line lost
  // or out of order, a missing file ending the run, a finding on stdout or
  // an "ok" on stderr. Run with -v: the sound files on stdout, the others on
  // stderr.
  const Case cases[] = {
      {{"sound1", "sound2"}, 0, {"ok", "ok"}},
      {{"sound1", "cut", "sound2"}, 1, {"ok", "LZH : Compressed data ends too early", "ok"}},
      {{"trailing", "sound1"},
       1,
       {"1 byte after the end of the stream (from offset " + std::to_string(sound.size()) + ")",
        "ok"}},
      {{"sound2", "missing", "sound1"}, 1, {"ok", "No such file or directory", "ok"}},
      {{"folder", "sound1"}, 1, {"is a directory", "ok"}},
      {{"sound1", "sound1"}, 0, {"ok", "ok"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"test", "-v"};
    std::string expected_out, expected_err;
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      args.push_back(P(c.files[i]));
      if (c.results[i] == "ok") {
        expected_out += P(c.files[i]) + ": ok\n";
      } else {
        expected_err += "hzl: " + P(c.files[i]) + ": " + c.results[i] + "\n";
      }
    }
    SCOPED_TRACE(expected_out + expected_err);
    const Result r = Run(args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, expected_out);
    EXPECT_EQ(r.err, expected_err);
  }
  EXPECT_EQ(Listing(), (std::vector<std::string>{"cut", "folder", "sound1", "sound2", "trailing"}));
}

}  // namespace
