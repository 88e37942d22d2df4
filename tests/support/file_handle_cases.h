// One table of cases for the plain file handles of host/host.h (FileOpen to
// FileDelete), run against the fake host (tests/support/fake_host_test.cpp),
// the POSIX host (tests/posix/host_posix_test.cpp) and the Windows host
// under Wine (tests/win32/file_handles_test.cpp), so that the decompressor,
// tested over the fake, meets the same answers on every host.
//
// The one rule for a handle: it counts as open when it is greater than 0
// (as the decompressor tests it); a failure answers -1. Each case runs in a
// fresh HostFolder and names the fault it catches.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/host.h"
#include "tests/support/host_folder.h"

namespace file_handle_cases {

using test_support::HostFolder;

// The one rule for a handle, as the decompressor tests it: open when
// greater than 0 (0 too is no open file), negative after a failure.
inline bool IsOpen(std::int32_t handle) { return handle > 0; }

struct Case {
  const char* fault;
  void (*run)(HostFolder& folder);
  // The case needs a host that shares an open file with nobody, as Windows
  // and the fake do (POSIX files are shared).
  bool needs_no_sharing = false;
};

inline const Case kCases[] = {
    {"a missing file opened",
     [](HostFolder& f) { EXPECT_EQ(host::FileOpen(f.Path("missing.bin")), -1); }},
    {"a directory opened or created as a file",
     [](HostFolder& f) {
       f.MakeDirectory("dir");
       EXPECT_EQ(host::FileOpen(f.Path("dir")), -1);
       EXPECT_EQ(host::FileCreate(f.Path("dir")), -1);
       EXPECT_TRUE(f.IsDirectory("dir"));
     }},
    {"a file created in a folder that is not there",
     [](HostFolder& f) {
       EXPECT_EQ(host::FileCreate(f.Path("missing/new.bin")), -1);
       EXPECT_FALSE(f.FileBytes("missing/new.bin"));
     }},
    {"a count moved other than the bytes written or read, or a short read at the end",
     [](HostFolder& f) {
       const std::int32_t out = host::FileCreate(f.Path("data.bin"));
       ASSERT_TRUE(IsOpen(out)) << out;
       EXPECT_EQ(host::FileWrite(out, "abcdef", 6), 6);
       EXPECT_EQ(host::FileWrite(out, "", 0), 0);
       host::FileFlush(out);
       host::FileClose(out);
       EXPECT_EQ(f.FileBytes("data.bin"), "abcdef");
       const std::int32_t in = host::FileOpen(f.Path("data.bin"));
       ASSERT_TRUE(IsOpen(in)) << in;
       char buffer[16] = {};
       EXPECT_EQ(host::FileRead(in, buffer, 4), 4);
       EXPECT_EQ(host::FileRead(in, buffer + 4, 12), 2);  // the rest
       EXPECT_EQ(host::FileRead(in, buffer, 16), 0);      // the end of the file
       EXPECT_EQ(std::string(buffer, 6), "abcdef");
       host::FileClose(in);
     }},
    {"a create that keeps what an existing file held",
     [](HostFolder& f) {
       f.PutFile("old.bin", "old contents");
       const std::int32_t out = host::FileCreate(f.Path("old.bin"));
       ASSERT_TRUE(IsOpen(out)) << out;
       host::FileClose(out);
       EXPECT_EQ(f.FileBytes("old.bin"), "");
     }},
    {"a write through a handle opened for reading",
     [](HostFolder& f) {
       f.PutFile("in.bin", "x");
       const std::int32_t in = host::FileOpen(f.Path("in.bin"));
       ASSERT_TRUE(IsOpen(in)) << in;
       EXPECT_EQ(host::FileWrite(in, "y", 1), -1);
       host::FileClose(in);
       EXPECT_EQ(f.FileBytes("in.bin"), "x");
     }},
    {"a negative count taken for a large one",
     [](HostFolder& f) {
       f.PutFile("in.bin", "abc");
       const std::int32_t in = host::FileOpen(f.Path("in.bin"));
       ASSERT_TRUE(IsOpen(in)) << in;
       char buffer[4] = {};
       EXPECT_EQ(host::FileRead(in, buffer, -1), -1);
       EXPECT_EQ(host::FileRead(in, buffer, 4), 3) << "the failed read moved on";
       host::FileClose(in);
       const std::int32_t out = host::FileCreate(f.Path("out.bin"));
       ASSERT_TRUE(IsOpen(out)) << out;
       EXPECT_EQ(host::FileWrite(out, "x", -1), -1);
       host::FileClose(out);
       EXPECT_EQ(f.FileBytes("out.bin"), "");
     }},
    {"a call on no handle (-1) that answers anything but -1",
     [](HostFolder&) {
       char byte = 0;
       EXPECT_EQ(host::FileRead(-1, &byte, 1), -1);
       EXPECT_EQ(host::FileWrite(-1, &byte, 1), -1);
       EXPECT_EQ(host::FileSeek(-1, 0), -1);
     }},
    {"a seek that does not move the next read, or takes a negative offset",
     [](HostFolder& f) {
       f.PutFile("f.bin", "abcdef");
       const std::int32_t in = host::FileOpen(f.Path("f.bin"));
       ASSERT_TRUE(IsOpen(in)) << in;
       char buffer[8] = {};
       EXPECT_EQ(host::FileRead(in, buffer, 8), 6);
       EXPECT_EQ(host::FileSeek(in, 2), 2);  // back, and read again from there
       EXPECT_EQ(host::FileRead(in, buffer, 8), 4);
       EXPECT_EQ(std::string(buffer, 4), "cdef");
       EXPECT_EQ(host::FileSeek(in, -1), -1);
       host::FileClose(in);
     }},
    {"a delete that leaves the file, or fails on a missing one",
     [](HostFolder& f) {
       f.PutFile("gone.bin", "x");
       host::FileDelete(f.Path("gone.bin"));
       EXPECT_FALSE(f.FileBytes("gone.bin"));
       host::FileDelete(f.Path("gone.bin"));  // nothing there: nothing to tell
       EXPECT_FALSE(f.FileBytes("gone.bin"));
     }},
    {"an open file shared with a second open or create",
     [](HostFolder& f) {
       const std::string path = f.Path("shared.bin");
       const std::int32_t created = host::FileCreate(path);
       ASSERT_TRUE(IsOpen(created)) << created;
       EXPECT_EQ(host::FileOpen(path), -1);
       EXPECT_EQ(host::FileCreate(path), -1);
       host::FileClose(created);
       const std::int32_t opened = host::FileOpen(path);
       ASSERT_TRUE(IsOpen(opened)) << opened;
       EXPECT_EQ(host::FileOpen(path), -1);
       EXPECT_EQ(host::FileCreate(path), -1);
       host::FileClose(opened);
     },
     true},
};

// Runs every case, each in a folder that `fresh` makes (and that goes with
// the case). `shares_nothing`: the host shares an open file with nobody.
inline void ExpectEveryCase(const std::function<std::unique_ptr<HostFolder>()>& fresh,
                            bool shares_nothing) {
  for (const Case& c : kCases) {
    if (c.needs_no_sharing && !shares_nothing) continue;
    SCOPED_TRACE(c.fault);
    const std::unique_ptr<HostFolder> folder = fresh();
    c.run(*folder);
  }
}

}  // namespace file_handle_cases
