// The POSIX host services (host_posix) and the memory services they link
// (host_memory), on files in a scratch folder of each case's own: the tables
// and checks that every host answers.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/directory_tree_cases.h"
#include "tests/support/file_handle_cases.h"
#include "tests/support/host_folder.h"
#include "tests/support/memory_cases.h"
#include "tests/support/posix_scratch.h"
#include "tests/support/temp_path_cases.h"

namespace {

// A scratch folder under $TMPDIR, removed with what is in it.
class PosixFolder : public test_support::HostFolder {
 public:
  PosixFolder() : dir_(test_support::MakeScratchFolder("host-posix")) {
    EXPECT_FALSE(dir_.empty()) << "no scratch folder";
  }
  ~PosixFolder() override { test_support::RemoveTree(dir_); }
  PosixFolder(const PosixFolder&) = delete;
  PosixFolder& operator=(const PosixFolder&) = delete;

  const std::string& Dir() const { return dir_; }
  std::string Path(const std::string& name) const override { return dir_ + "/" + name; }
  void PutFile(const std::string& name, const std::string& bytes) override {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  void MakeDirectory(const std::string& name) override {
    EXPECT_EQ(::mkdir(Path(name).c_str(), 0700), 0) << name;
  }
  std::optional<std::string> FileBytes(const std::string& name) const override {
    struct stat info;
    if (::stat(Path(name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    std::ifstream in(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool IsDirectory(const std::string& name) const override {
    struct stat info;
    return ::stat(Path(name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  }

  static std::unique_ptr<test_support::HostFolder> Fresh() {
    return std::make_unique<PosixFolder>();
  }

 private:
  std::string dir_;
};

// POSIX files are shared: the case that needs a host sharing nothing is
// not run here.
TEST(HostPosixTest, FileHandlesAnswerAsEveryHostDoes) {
  file_handle_cases::ExpectEveryCase(PosixFolder::Fresh, /*shares_nothing=*/false);
}

TEST(HostPosixTest, ForceDirectoriesAnswersAsEveryHostDoes) {
  directory_tree_cases::ExpectEveryCase(PosixFolder::Fresh);
}

// $TMPDIR, with the '/' that ends the answer as the backslash ends the
// Windows one.
TEST(HostPosixTest, TempPathFollowsGetTempPathA) {
  const PosixFolder folder;
  const char* saved = std::getenv("TMPDIR");
  const std::string restore = saved != nullptr ? saved : "";
  ::setenv("TMPDIR", folder.Dir().c_str(), 1);
  test_support::ExpectTempPathAnswersAsGetTempPathA(folder.Dir() + "/");
  if (saved != nullptr) {
    ::setenv("TMPDIR", restore.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

TEST(HostPosixTest, GetMemGivesBlocksOrRaises) { test_support::ExpectGetMemGivesBlocksOrRaises(); }

}  // namespace
