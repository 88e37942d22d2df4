// The temporary-directory service of host/host.h (TempPath) answers as
// GetTempPathA does; checked here once for the fake host
// (tests/support/fake_host_test.cpp), the POSIX host
// (tests/posix/host_posix_test.cpp) and the Windows host under Wine
// (tests/win32/memory_temp_test.cpp), each with the directory it is set to.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"

namespace test_support {

// TempPath with the host's temporary directory set to `directory` (ending
// in its separator): with no room for the zero, the length needed, the zero
// counted, and nothing written; with room, the length, the zero not counted,
// and the directory with its zero.
inline void ExpectTempPathAnswersAsGetTempPathA(const std::string& directory) {
  const auto size = static_cast<std::uint32_t>(directory.size());
  std::vector<char> buffer(size + 2, '#');
  EXPECT_EQ(host::TempPath(size, buffer.data()), size + 1);
  EXPECT_EQ(buffer[0], '#') << "written without room";
  EXPECT_EQ(host::TempPath(size + 1, buffer.data()), size);
  EXPECT_EQ(std::string(buffer.data()), directory);
}

}  // namespace test_support
