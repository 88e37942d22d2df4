// One table of names and one of path pairs, run against the fake host's path
// rules (tests/support/fake_host_test.cpp) and against the Windows host's
// (host/win32/paths.h, tests/win32/links_test.cpp), so that the fake, on which
// the bootstrap tests rely, finds and refuses files as Windows does.
//
// A bare name is the one entry of a directory that a relative open reaches
// and nothing else. Two paths are the same when they name one directory by
// the rule that finds the held work directory and checks a file's final
// path: letter case aside, '/' as '\\', separators at the end not looked at.
#pragma once

namespace path_cases {

struct BareName {
  const char* name;
  bool bare;
};

inline constexpr BareName kBareNames[] = {
    {"Setup.exe", true},
    {"a", true},
    {".hidden", true},
    {"a.", true},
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
    {"C:\\Temp\\Inst", "C:\\Temp\\Ins", false},
    {"C:\\Temp\\Inst", "C:\\Temp\\Inst\\x", false},
    {"C:\\Temp\\Inst", "C:\\Temp\\Inst.", false},
    {"C:\\Temp\\Inst", "D:\\Temp\\Inst", false},
    {"C:\\Temp\\Inst", "C:\\Temp\\Inst-", false},
    {"C:\\", "C:\\Temp", false},
    {"C:", "D:", false},
    {"\\", "", false},
};

}  // namespace path_cases
