// The loader hardening: a DLL planted beside the program is loaded without
// it and not with it.
#include <gtest/gtest.h>

#include "tests/win32/test_support.h"

namespace {

TEST(DllSearchTest, PlantedDllIsNotLoadedAfterTheHardening) {
  // Without the hardening the loader takes the DLL from the program's own
  // folder; that it does shows the planted DLL is really there to be found.
  EXPECT_EQ(win32_test::RunSelf("--load-planted"), 1);
  EXPECT_EQ(win32_test::RunSelf("--load-planted --hardened"), 0);
}

}  // namespace
