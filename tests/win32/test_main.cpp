// The Windows host tests; the same program also serves as its own child
// process (see child_modes.h).
#include <gtest/gtest.h>

#include "tests/win32/child_modes.h"

int main(int argc, char** argv) {
  const int child = win32_test::RunChildMode(argc, argv);
  if (child >= 0) return child;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
