// A check shared by the bootstrap tests over the fake host and the Windows
// host tests: GetTempDirectory raises the plain Exception that says the
// temporary directory cannot be found, and takes no directory.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "host/exceptions.h"
#include "launcher/app_paths.h"

namespace test_support {

inline void ExpectNoTempDirectory() {
  try {
    const std::string taken = GetTempDirectory();
    ADD_FAILURE() << "answered " << taken;
  } catch (const Exception& error) {
    EXPECT_STREQ(error.ClassName(), "Exception");
    EXPECT_EQ(error.Message(), "Das tempor\xE4re Verzeichnis kann nicht ermittelt werden");
  }
}

}  // namespace test_support
