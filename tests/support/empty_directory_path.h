// A check shared by the fake host's tests and the Windows host tests:
// ForceDirectories of an empty path raises the plain Exception that says the
// directory cannot be made.
#pragma once

#include <gtest/gtest.h>

#include "host/exceptions.h"
#include "host/host.h"

namespace test_support {

inline void ExpectEmptyDirectoryPathRaises() {
  try {
    host::ForceDirectories("");
    ADD_FAILURE() << "an empty path must raise";
  } catch (const Exception& error) {
    EXPECT_STREQ(error.ClassName(), "Exception");
    EXPECT_EQ(error.Message(), "Das Verzeichnis kann nicht erstellt werden");
  }
}

}  // namespace test_support
