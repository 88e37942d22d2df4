// One table of cases for the directory-tree routine of host/host.h
// (ForceDirectories), run against the fake host (tests/support/
// fake_host_test.cpp), the POSIX host (tests/posix/host_posix_test.cpp) and
// the Windows host under Wine (tests/win32/directories_test.cpp). Each case
// runs in a fresh HostFolder and names the fault it catches.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "host/exceptions.h"
#include "host/host.h"
#include "tests/support/host_folder.h"

namespace directory_tree_cases {

using test_support::HostFolder;

struct Case {
  const char* fault;
  void (*run)(HostFolder& folder);
};

inline const Case kCases[] = {
    {"a missing parent not made",
     [](HostFolder& f) {
       EXPECT_TRUE(host::ForceDirectories(f.Path("a/b/c")));
       EXPECT_TRUE(f.IsDirectory("a"));
       EXPECT_TRUE(f.IsDirectory("a/b"));
       EXPECT_TRUE(f.IsDirectory("a/b/c"));
     }},
    {"a trailing separator taken for a part",
     [](HostFolder& f) {
       EXPECT_TRUE(host::ForceDirectories(f.Path("d/e/")));
       EXPECT_TRUE(f.IsDirectory("d/e"));
     }},
    {"an existing directory made anew, or what is in it touched",
     [](HostFolder& f) {
       f.MakeDirectory("kept");
       f.PutFile("kept/inside.txt", "stays");
       EXPECT_TRUE(host::ForceDirectories(f.Path("kept")));
       EXPECT_TRUE(host::ForceDirectories(f.Path("kept/sub")));
       EXPECT_TRUE(f.IsDirectory("kept/sub"));
       EXPECT_EQ(f.FileBytes("kept/inside.txt"), "stays");
     }},
    {"a file in the way taken for a directory",
     [](HostFolder& f) {
       f.PutFile("plain.txt", "a file, not a directory");
       EXPECT_FALSE(host::ForceDirectories(f.Path("plain.txt")));
       EXPECT_FALSE(host::ForceDirectories(f.Path("plain.txt/below")));
       EXPECT_FALSE(f.IsDirectory("plain.txt/below"));
       EXPECT_EQ(f.FileBytes("plain.txt"), "a file, not a directory");
     }},
    {"an empty path made into something, or refused without the error",
     [](HostFolder&) {
       try {
         host::ForceDirectories("");
         ADD_FAILURE() << "an empty path must raise";
       } catch (const Exception& error) {
         EXPECT_STREQ(error.ClassName(), "Exception");
         EXPECT_EQ(error.Message(), "Das Verzeichnis kann nicht erstellt werden");
       }
     }},
};

// Runs every case, each in a folder that `fresh` makes (and that goes with
// the case).
inline void ExpectEveryCase(const std::function<std::unique_ptr<HostFolder>()>& fresh) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.fault);
    const std::unique_ptr<HostFolder> folder = fresh();
    c.run(*folder);
  }
}

}  // namespace directory_tree_cases
