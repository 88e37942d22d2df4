// The memory services of host/host.h over the C heap (host/memory.cpp,
// host_memory), checked once for both real hosts: natively
// (tests/posix/host_posix_test.cpp, under the sanitizers too) and as 32-bit
// Windows code under Wine (tests/win32/memory_temp_test.cpp). The fake host
// has its own (fake_host_test.cpp).
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <limits>

#include "host/exceptions.h"
#include "host/host.h"

namespace test_support {

// Every block can be written over the whole size asked for (a shorter one
// shows under AddressSanitizer) and given back, a zero-sized one too; more
// than the process can ever hold raises EOutOfMemory with its message.
inline void ExpectGetMemGivesBlocksOrRaises() {
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{32784}}) {
    SCOPED_TRACE(size);
    void* block = host::GetMem(size);
    std::memset(block, 0xA5, size);
    host::FreeMem(block);
  }
  try {
    host::GetMem(std::numeric_limits<std::size_t>::max() - 64);
    ADD_FAILURE() << "no error";
  } catch (const EOutOfMemory& error) {
    EXPECT_EQ(error.Message(), "Zu wenig Arbeitsspeicher");
    EXPECT_STREQ(error.ClassName(), "EOutOfMemory");
  }
}

}  // namespace test_support
