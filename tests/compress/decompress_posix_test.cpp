// The decompressor over the real POSIX host services (host_posix), on files
// in a scratch folder of the test's own: what it leaves on disk, and its
// messages for files that only a real file system gives (a directory as the
// input or the output, a folder that is not there). The services on their
// own: tests/posix.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "compress/decompress.h"
#include "tests/support/hzl_file.h"
#include "tests/support/posix_scratch.h"

namespace {

// Each test works in a fresh folder that SetUp makes and TearDown removes. Tests of the
// decompressor write their input with Write and run it through Outcome, which passes the paths in
// the globals SourcePath and TargetPath and turns a return value or an Exception into one string.
// Read then shows what the run left on disk. The last three tests call the host functions
// directly. ExpectedSource is also global and outlives a test, so whoever sets it must reset it.
class PosixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::MakeScratchFolder("decompress-posix");
    // A fatal failure here keeps the test body from running; with an empty dir_, P("in") would be
    // "/in", outside the scratch folder.
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { test_support::RemoveTree(dir_); }
  std::string P(const std::string& name) const { return dir_ + "/" + name; }
  void Write(const std::string& name, const std::string& bytes) const {
    // The temporary stream is destroyed at the end of this statement, so the bytes are flushed and
    // the file closed before the decompressor opens it.
    std::ofstream(P(name), std::ios::binary) << bytes;
  }
  // The file's bytes; "<missing>" or "<dir>" when there is no such file.
  std::string Read(const std::string& name) const {
    struct stat info;
    // Checked before the open, because opening a directory for reading can succeed on POSIX
    // systems and would then look like an empty file.
    if (::stat(P(name).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return "<dir>";
    std::ifstream in(P(name), std::ios::binary);
    if (!in) return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string Outcome(const std::string& in, const std::string& out) const {
    SourcePath = P(in);
    TargetPath = P(out);
    try {
      return "returned " + std::to_string(DecompressFile());
    } catch (const Exception& e) {
      return std::string(e.ClassName()) + ": " + e.Message();
    }
  }
  std::string dir_;
};

std::string Text(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// "!HZL", size 9, and the stream of "abcabcabc".
const std::string kAbc9 = Text(test_support::HzlFile(9, {0xF6, 0xFB, 0xBD, 0xF1, 0xE0, 0x20}));

TEST_F(PosixTest, DecompressesRealFilesAndReplacesAnOlderOutput) {
  Write("in.hzl", kAbc9);
  // Far longer than the 9 bytes that replace it, so an output opened without truncation would show
  // in the size.
  Write("out", std::string(100000, 'o'));
  EXPECT_EQ(Outcome("in.hzl", "out"), "returned 1");
  EXPECT_EQ(Read("out"), "abcabcabc");
  EXPECT_EQ(Read("in.hzl"), kAbc9);
  struct stat info;
  ASSERT_EQ(::stat(P("out").c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 9);
}

// The launcher's comparison of the input with what it must hold, on real
// files: equal bytes decode, any other file is an input not found.
TEST_F(PosixTest, ExpectedSourceOnRealFiles) {
  Write("in.hzl", kAbc9);
  g_expected_source = SourceBytes{kAbc9.data(), static_cast<std::uint32_t>(kAbc9.size())};
  EXPECT_EQ(Outcome("in.hzl", "out"), "returned 1");
  EXPECT_EQ(Read("out"), "abcabcabc");
  Write("in.hzl", kAbc9 + "x");
  EXPECT_EQ(Outcome("in.hzl", "out2"),
            "ELzrw1Exception: Lzrw1 : Inputfile " + P("in.hzl") + " not found !");
  EXPECT_EQ(Read("out2"), "<missing>");
  g_expected_source.reset();
}

TEST_F(PosixTest, FailuresOnRealFiles) {
  struct Case {
    const char* name;
    std::string input;  // "" for none; "<dir>" for a directory
    std::string out;
    std::string outcome;
    std::string left;  // what the output path holds afterwards
  };
  // The last column tells when the run stopped: "OLD" means before the output was touched,
  // "<missing>" for "out" means the output begun was removed again. The cut body announces 0x40
  // bytes but has one byte of stream; starting codes take at least 8 bits, so it holds one symbol
  // at most.
  const Case cases[] = {
      {"missing input", "", "out", "ELzrw1Exception: Lzrw1 : Inputfile " + P("in") + " not found !",
       "OLD"},
      {"directory as input", "<dir>", "out",
       "ELzrw1Exception: Lzrw1 : Inputfile " + P("in") + " not found !", "OLD"},
      {"output folder missing", kAbc9, "nowhere/out",
       "ELzrw1Exception: Lzrw1 : Outputfile " + P("nowhere/out") + " can not be opened !",
       "<missing>"},
      {"output is a directory", kAbc9, "outdir",
       "ELzrw1Exception: Lzrw1 : Outputfile " + P("outdir") + " can not be opened !", "<dir>"},
      {"cut header", Text(test_support::Cut(test_support::HzlFile(9), 5)), "out",
       "ELzrw1Exception: Lzrw1 : ERROR READING FROM " + P("in") + " !", "<missing>"},
      {"cut body", Text(test_support::HzlFile(0x40, {0xF6})), "out",
       "ElzhException: LZH : Compressed data ends too early", "<missing>"},
  };
  // The cases share one folder, so each pass first clears what the last one left; "in" may be a
  // file or an empty directory, and remove takes both.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::remove(P("in").c_str());
    ::remove(P("out").c_str());
    ::rmdir(P("outdir").c_str());
    ASSERT_EQ(::mkdir(P("outdir").c_str(), 0700), 0);
    Write("out", "OLD");
    if (c.input == "<dir>") {
      ASSERT_EQ(::mkdir(P("in").c_str(), 0700), 0);
    } else if (!c.input.empty()) {
      Write("in", c.input);
    }
    EXPECT_EQ(Outcome("in", c.out), c.outcome);
    EXPECT_EQ(Read(c.out), c.left);
  }
}

}  // namespace
