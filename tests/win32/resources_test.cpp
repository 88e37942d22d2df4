// Resource lookup in the own module, and the writing of a resource into a
// file, against the real API. The test program carries TEST1, TEST10 and
// EMPTY (resources.rc).
#include <windows.h>

#include <gtest/gtest.h>

#include "host/host.h"
#include "launcher/extract_resource.h"
#include "tests/win32/test_support.h"

namespace {

using win32_test::ReadWholeFile;
using win32_test::ScratchFolder;

const std::string kTest1 = "resource TEST1\n";
const std::string kTest10 = "resource TEST10, not TEST1\n";

struct LookupCase {
  const char* type;
  const char* name;
  const std::string* expected;  // null: not found
  const char* fault;            // what a failure here would mean
};

const LookupCase kLookups[] = {
    {"FILE", "Test1", &kTest1, "names compared with their letter case"},
    {"file", "test1", &kTest1, "the type compared with its letter case"},
    {"FILE", "TEST1", &kTest1, "the stored spelling itself not found"},
    {"FILE", "Test10", &kTest10, "a name that only begins like another found the other"},
    {"FILE", "Test", nullptr, "a prefix of a stored name accepted"},
    {"FILE", "Test100", nullptr, "a stored name accepted as a prefix of the asked one"},
    {"FILE", "Test2", nullptr, "a missing name found"},
    {"DATA", "Test1", nullptr, "the type ignored"},
};

TEST(ResourceDataTest, FindsNamesWholeAndIgnoresCase) {
  for (const LookupCase& c : kLookups) {
    SCOPED_TRACE(std::string(c.type) + "/" + c.name + ": " + c.fault);
    if (c.expected != nullptr) {
      const host::ResourceData resource(c.type, c.name);
      ASSERT_EQ(resource.Size(), c.expected->size());
      EXPECT_EQ(std::string(static_cast<const char*>(resource.Data()), resource.Size()),
                *c.expected);
    } else {
      try {
        const host::ResourceData resource(c.type, c.name);
        ADD_FAILURE() << "found";
      } catch (const EResNotFound& error) {
        EXPECT_EQ(error.Message(), std::string("Ressource ") + c.name + " nicht gefunden");
        EXPECT_STREQ(error.ClassName(), "EResNotFound");
      }
    }
  }
}

TEST(ResourceDataTest, ReadsInPlaceFromTheMappedImage) {
  const host::ResourceData resource("FILE", "Test1");
  // Inside the own module's image: nothing was copied out of it.
  const auto base = reinterpret_cast<const char*>(GetModuleHandleA(nullptr));
  const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(
      base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const auto* data = static_cast<const char*>(resource.Data());
  EXPECT_GE(data, base);
  EXPECT_LT(data + resource.Size(), base + headers->OptionalHeader.SizeOfImage);
}

TEST(ResourceDataTest, EmptyResourceHasSizeZero) {
  const host::ResourceData resource("FILE", "Empty");
  EXPECT_EQ(resource.Size(), 0u);
}

TEST(ExtractResourceToFileTest, WritesTheBytesAndClosesTheFile) {
  const ScratchFolder folder;
  struct Case {
    const char* name;
    std::string before;  // what the file held before; empty: no file
    const std::string& expected;
  };
  const std::string nothing;
  const Case cases[] = {
      {"Test1", "", kTest1},
      {"Test10", std::string(5000, 'x'), kTest10},  // a longer file is cut to the resource
      {"Empty", "old contents", nothing},           // an empty resource, an empty file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder.File(std::string(c.name) + ".bin");
    if (!c.before.empty()) win32_test::WriteWholeFile(path, c.before);
    ExtractResourceToFile("FILE", c.name, path);
    EXPECT_EQ(ReadWholeFile(path), c.expected);
    // Closed: a handle without sharing can be had at once.
    const std::int32_t handle = host::FileOpen(path);
    EXPECT_GE(handle, 0);
    if (handle >= 0) host::FileClose(handle);
  }
}

TEST(ExtractResourceToFileTest, MissingResourceCreatesNothing) {
  const ScratchFolder folder;
  const std::string path = folder.File("never.bin");
  EXPECT_THROW(ExtractResourceToFile("FILE", "Test2", path), EResNotFound);
  EXPECT_FALSE(win32_test::FileExists(path));
}

}  // namespace
