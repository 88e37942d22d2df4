// The owner of a registry key against the real registry: a key that exists
// is opened, one that does not is not, and the key is closed when its owner
// goes.
#include <windows.h>

#include <gtest/gtest.h>

#include "host/win32/registry_key.h"

namespace {

using host::win32::RegistryKey;

TEST(RegistryKeyTest, OpensWhatExistsAndClosesWhenItGoes) {
  HKEY seen = nullptr;
  {
    // The machine's program class, which the launch names (launch.cpp).
    const RegistryKey key(HKEY_LOCAL_MACHINE, "Software\\Classes\\exefile", KEY_READ);
    ASSERT_FALSE(key.Empty());
    seen = key.Get();
    EXPECT_EQ(RegQueryInfoKeyA(seen, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
  }
  // Closed: the handle no longer stands for a key.
  EXPECT_NE(RegQueryInfoKeyA(seen, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  const RegistryKey missing(HKEY_LOCAL_MACHINE, "Software\\Classes\\no-such-class-of-ours",
                            KEY_READ);
  EXPECT_TRUE(missing.Empty());
  EXPECT_EQ(missing.Get(), nullptr);
}

}  // namespace
