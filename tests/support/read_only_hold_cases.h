// One table of cases for the read-only hold of "Setup.exe", run against the
// fake host (tests/support/fake_host_test.cpp) and against the Windows host
// under Wine (tests/win32/links_test.cpp), so that the fake, on which the
// bootstrap tests rely, answers as Windows does.
//
// Each harness makes the world that `before` names at one path, takes a
// host::ReadOnlyHold of it and checks the row: whether it is held, whether a
// refusal says "in use" (worth asking again), and whether what the hold reads
// is the file as first written (HoldsVouchedBytes against the digest of
// kWritten, the check the launch relies on, compared whole).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "digest/sha256.h"
#include "host/host.h"
#include "launcher/inner_setup.h"

namespace hold_cases {

// The file as first written, and what another handle rewrites it to.
inline constexpr char kWritten[] = "inner setup";
inline constexpr char kRewritten[] = "other bytes";

enum class Before {
  kPlainFile,                 // kWritten, nothing else open
  kMissing,                   // no file at all
  kDirectory,                 // a directory of that name
  kOpenForWritingSharingAll,  // kWritten, open elsewhere for writing, sharing reading and writing
  kOpenForReadingSharingNothing,   // kWritten, open elsewhere for reading, sharing nothing
  kOpenForReadingSharingReading,   // kWritten, open elsewhere for reading, sharing reading (as a
                                   // hold)
  kRewrittenThroughAnotherHandle,  // kWritten, then kRewritten through another handle, closed again
};

struct Case {
  const char* what;
  Before before;
  bool held;
  bool in_use;      // when not held: refused only for now
  bool as_written;  // when held: the hold reads kWritten, and passes the digest check
  // The digest vouched for is that of kWritten with its last byte changed.
  bool vouched_last_byte_changed = false;
};

inline constexpr Case kCases[] = {
    {"a plain file", Before::kPlainFile, true, false, true},
    {"a missing file", Before::kMissing, false, false, false},
    {"a directory", Before::kDirectory, false, false, false},
    {"a writer still has it open", Before::kOpenForWritingSharingAll, false, true, false},
    {"a reader that shares nothing has it open", Before::kOpenForReadingSharingNothing, false, true,
     false},
    {"a reader that shares reading has it open", Before::kOpenForReadingSharingReading, true, false,
     true},
    {"rewritten through another handle before the hold", Before::kRewrittenThroughAnotherHandle,
     true, false, false},
    {"a vouched digest equal to the file's but for its last byte", Before::kPlainFile, true, false,
     false, true},
};

// Takes the hold of `path`, in the world the harness made for `c`, and
// checks the row against the host at hand; the hold is let go again.
inline void ExpectHoldAsTheRowSays(const std::string& path, const Case& c) {
  digest::Sha256Digest vouched = digest::Sha256Of(kWritten, std::strlen(kWritten));
  if (c.vouched_last_byte_changed) vouched.back() ^= 0x01;
  host::ReadOnlyHold hold(path);
  EXPECT_EQ(hold.Held(), c.held);
  if (c.held) {
    EXPECT_EQ(HoldsVouchedBytes(hold, vouched), c.as_written);
  } else {
    EXPECT_EQ(hold.InUse(), c.in_use);
  }
}

}  // namespace hold_cases
