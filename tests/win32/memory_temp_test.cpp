// Memory and the temporary directory against the real API.
#include <windows.h>

#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "host/host.h"
#include "launcher/app_paths.h"

namespace {

TEST(GetMemTest, GivesUsableBlocksAndRaisesWhenMemoryRunsOut) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{32784}}) {
    void* block = host::GetMem(size);
    ASSERT_NE(block, nullptr) << size;
    std::memset(block, 0xA5, size);
    host::FreeMem(block);
  }
  // More than a 32-bit process can ever hold.
  try {
    host::GetMem(std::numeric_limits<std::size_t>::max() - 64);
    ADD_FAILURE() << "no error";
  } catch (const EOutOfMemory& error) {
    EXPECT_EQ(error.Message(), "Zu wenig Arbeitsspeicher");
    EXPECT_STREQ(error.ClassName(), "EOutOfMemory");
  }
}

TEST(TempPathTest, AnswersLikeGetTempPathA) {
  char expected[MAX_PATH + 1] = {};
  const DWORD expected_length = GetTempPathA(MAX_PATH, expected);
  ASSERT_GT(expected_length, 0u);
  ASSERT_EQ(expected[expected_length - 1], '\\');

  char buffer[256] = {};
  EXPECT_EQ(host::TempPath(255, buffer), expected_length);
  EXPECT_STREQ(buffer, expected);
  // Too small: the length needed, the zero counted.
  char tiny[2] = {};
  EXPECT_EQ(host::TempPath(2, tiny), expected_length + 1);

  EXPECT_EQ(GetTempDirectory(), std::string(expected));
}

}  // namespace
