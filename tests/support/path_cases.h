// One table of path cases, run against the fake host (tests/support/
// fake_host_test.cpp) and against the Windows host under Wine
// (tests/win32/links_test.cpp): the rules of host/paths.h, which both take
// paths apart by, and each host's own comparison of two paths, so that the
// fake, on which the bootstrap tests rely, finds and refuses files as Windows
// does. Each row names the fault it would catch where that is not plain.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "host/paths.h"

namespace path_cases {

// A bare name is the one entry of a directory that a relative open reaches
// and nothing else.
struct BareName {
  const char* name;
  bool bare;
};

inline constexpr BareName kBareNames[] = {
    {"Setup.exe", true},
    {"a", true},
    {".hidden", true},
    {"a.", true},
    {"...", true},
    {"", false},
    {".", false},   // the directory itself
    {"..", false},  // the folder above
    {"a:b", false},
    {"Setup.exe:stream", false},  // an alternate data stream of Setup.exe
    {"Setup.exe::$DATA", false},
    {"C:", false},
    {"a\\b", false},
    {"a/b", false},
    {"..\\x", false},
    {"\\", false},
    {"a\\", false},
};

// A path as the directory it lies in and its name.
struct Split {
  const char* path;
  const char* directory;
  const char* name;
};

inline constexpr Split kSplits[] = {
    {"C:\\Temp\\x", "C:\\Temp", "x"},
    {"C:\\Temp\\Inst\\Setup.exe", "C:\\Temp\\Inst", "Setup.exe"},
    {"C:\\x", "C:\\", "x"},  // a drive's root keeps its separator
    {"C:/x", "C:/", "x"},
    {"C:\\Temp/x", "C:\\Temp", "x"},     // '/' splits as '\\' does
    {"C:\\Temp\\\\x", "C:\\Temp", "x"},  // doubled separators
    {"C:\\Temp\\", "C:\\Temp", ""},      // a trailing separator: no name
    {"C:\\", "C:\\", ""},                // a root is no directory and a name
    {"x", ".", "x"},                     // relative: the current directory
    {".\\x", ".", "x"},
    {"a\\b", "a", "b"},
    {"\\x", "\\", "x"},  // the current drive's root
    {"\\\\server\\share\\x", "\\\\server\\share", "x"},
    {"\\\\server\\share", "\\\\server\\share", ""},  // not "\\\\server" and "share"
    {"\\\\server\\share\\dir\\x", "\\\\server\\share\\dir", "x"},
    {"\\\\?\\C:\\x", "\\\\?\\C:\\", "x"},  // not "\\\\?\\C:", the drive itself
    {"\\\\?\\C:\\Temp\\x", "\\\\?\\C:\\Temp", "x"},
    {"\\\\?\\UNC\\server\\share\\x", "\\\\?\\UNC\\server\\share", "x"},
    {"\\\\?\\unc\\server\\share\\dir\\x", "\\\\?\\unc\\server\\share\\dir", "x"},
};

// Whether a directory is a root: nothing above it to be checked against.
struct Root {
  const char* directory;
  bool root;
};

inline constexpr Root kRoots[] = {
    {"", true},
    {".", true},
    {"\\", true},
    {"/", true},
    {"\\\\", true},  // the current drive's root, spelt twice
    {"C:", true},
    {"C:\\", true},
    {"C:/", true},
    {"c:\\\\", true},
    {"\\\\server\\share", true},
    {"\\\\server\\share\\", true},
    {"\\\\server", true},
    {"\\\\?\\C:\\", true},
    {"\\\\?\\C:", true},
    {"\\\\?\\Volume{0b1e2c3d-0000-0000-0000-100000000000}\\", true},
    {"\\\\?\\UNC\\server\\share", true},
    {"\\\\?\\UNC\\server\\share\\", true},
    {"C:\\Temp", false},
    {"C:\\Temp\\", false},
    {"\\Temp", false},
    {"Temp", false},
    {"..", false},  // above the current directory, not a root
    {"\\\\server\\share\\dir", false},
    {"\\\\?\\C:\\Temp", false},
    {"\\\\?\\UNC\\server\\share\\dir", false},  // not a share "\\\\?\\UNC"
};

// A directory as the system opens it (AsDirectory): no separators at its
// end, a drive's root with its own.
struct AsDirectory {
  const char* path;
  const char* directory;
};

inline constexpr AsDirectory kAsDirectories[] = {
    {"C:\\Temp\\", "C:\\Temp"},
    {"C:\\Temp\\\\/", "C:\\Temp"},
    {"C:\\Temp", "C:\\Temp"},
    {"C:\\", "C:\\"},
    {"C:\\\\", "C:\\"},
    {"C:", "C:\\"},  // the drive's root, not its current directory
    {"\\", "\\"},
    {"\\\\", "\\"},
    {"", ""},
    {"\\\\server\\share\\", "\\\\server\\share"},
    {"\\\\?\\C:\\", "\\\\?\\C:\\"},
    {"\\\\?\\C:", "\\\\?\\C:\\"},  // the root, not the drive's volume
    {"\\\\?\\C:\\Temp\\", "\\\\?\\C:\\Temp"},
    {"\\\\?\\UNC\\server\\share\\", "\\\\?\\UNC\\server\\share"},
};

// The launcher's composition of a file path: one backslash between a
// directory and a name, looked for as the byte 0x5C alone.
struct TrailingBackslash {
  const char* path;
  const char* expected;
  const char* fault;
};

inline constexpr TrailingBackslash kTrailingBackslashes[] = {
    {"", "", "an empty path turned into a root"},
    {"C:\\A", "C:\\A\\", "no backslash added"},
    {"C:\\A\\", "C:\\A\\", "a second backslash added"},
    {"C:\\A\\\\", "C:\\A\\\\", "backslashes folded"},
    {"\\", "\\", "a lone backslash doubled"},
    {"C:", "C:\\", "a drive left without one"},
    {"a/", "a/\\", "a forward slash taken for a backslash"},
    {"x\xDC", "x\xDC\\", "a high byte taken for the end of a path"},
};

// Two paths are the same when they name one directory by the rule that
// finds the held work directory and checks a file's final path: letter case
// aside, '/' as '\\', separators at the end not looked at.
struct SamePath {
  const char* a;
  const char* b;
  bool same;
};

inline constexpr SamePath kSamePaths[] = {
    {"C:\\Temp\\Inst", "C:\\Temp\\Inst", true},
    {"C:\\Temp\\Inst", "c:\\tEMP\\INST", true},    // letter case
    {"C:\\Temp\\Inst", "C:/Temp/Inst", true},      // separators
    {"C:\\Temp\\Inst\\", "C:\\Temp\\Inst", true},  // a trailing separator
    {"C:\\Temp\\Inst", "C:\\Temp\\Inst\\\\/", true},
    {"C:\\", "C:", true},  // the root, with and without its separator
    {"C:\\", "C:\\\\", true},
    {"\\", "\\\\", true},
    {"\\\\server\\share", "\\\\SERVER\\share\\", true},
    {"\\\\?\\C:\\Temp\\Inst", "\\\\?\\c:\\temp\\inst\\", true},  // a final path
    {"\\\\?\\C:\\", "\\\\?\\C:", true},
    {"C:\\Temp\\Inst", "C:\\Temp\\Ins", false},
    {"C:\\Temp\\Inst", "C:\\Temp\\Inst\\x", false},
    {"C:\\Temp\\Inst", "C:\\Temp\\Inst.", false},
    {"C:\\Temp\\Inst", "D:\\Temp\\Inst", false},
    {"C:\\Temp\\Inst", "C:\\Temp\\Inst-", false},
    {"C:\\Temp\\Inst", "C:\\Temp\\.\\Inst", false},  // spelt otherwise: no match
    {"C:\\", "C:\\Temp", false},
    {"C:", "D:", false},
    {"\\", "", false},
    {"\\\\server\\share", "\\\\server\\share\\x", false},
    {"\\\\?\\C:\\Temp", "C:\\Temp", false},  // compared as texts, not resolved
};

// The rows that hold for every host: host/paths.h itself, as this test
// program has it compiled.
inline void ExpectTheRulesOfEveryHost() {
  namespace paths = host::paths;
  for (const BareName& c : kBareNames) {
    EXPECT_EQ(paths::IsBareName(std::string(c.name)), c.bare) << "'" << c.name << "'";
  }
  for (const Split& c : kSplits) {
    const paths::SplitPath parts = paths::Split(c.path);
    EXPECT_EQ(parts.directory, c.directory) << "'" << c.path << "'";
    EXPECT_EQ(parts.name, c.name) << "'" << c.path << "'";
    EXPECT_EQ(paths::LastPart(c.path), c.name) << "'" << c.path << "'";
  }
  for (const Root& c : kRoots) {
    EXPECT_EQ(paths::IsRoot(c.directory), c.root) << "'" << c.directory << "'";
  }
  for (const AsDirectory& c : kAsDirectories) {
    EXPECT_EQ(paths::AsDirectory(c.path), c.directory) << "'" << c.path << "'";
  }
  for (const TrailingBackslash& c : kTrailingBackslashes) {
    EXPECT_EQ(paths::WithTrailingBackslash(std::string(c.path)), c.expected) << c.fault;
  }
}

// The comparison rows against a host's own comparison of two paths `same`,
// both ways round.
template <typename Same>
void ExpectSamePathsAsTheTableSays(Same same) {
  for (const SamePath& c : kSamePaths) {
    EXPECT_EQ(same(c.a, c.b), c.same) << "'" << c.a << "' against '" << c.b << "'";
    EXPECT_EQ(same(c.b, c.a), c.same) << "'" << c.b << "' against '" << c.a << "'";
  }
}

}  // namespace path_cases
