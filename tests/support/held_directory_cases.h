// One table of cases for what the file services reach while a directory is
// held (host::DirectoryHold), run against the fake host
// (tests/support/fake_host_test.cpp) and the Windows host under Wine
// (tests/win32/links_test.cpp): a file given as the held directory, spelt
// as host/paths.h takes it, and a bare name is found through the hold; a
// file anywhere else, or a name that is no bare name, is refused by every
// service, and nothing outside is touched.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>

#include "host/exceptions.h"
#include "host/host.h"
#include "tests/support/host_folder.h"

namespace held_directory_cases {

using test_support::HostFolder;

struct Case {
  const char* path;  // in the folder; '/' is the host's separator
  bool reached;
  const char* fault;
};

inline constexpr Case kCases[] = {
    {"work/kept.bin", true, "a file of the held directory refused"},
    {"work/./kept.bin", false, "the held directory found when spelt with a \".\""},
    {"work/../work/kept.bin", false, "the held directory found when spelt with a \"..\""},
    {"other/old.bin", false, "a file outside the held directory reached"},
    {"old.bin", false, "a file in the folder above reached"},
    {"new.bin", false, "a file made in the folder above"},
    {"work/../other/old.bin", false, "a \"..\" that climbs out of the held directory"},
    {"work/kept.bin:stream", false, "an alternate data stream of a file opened"},
    {"work/kept.bin::$DATA", false, "a file's data stream opened by its name"},
    {"work/.", false, "the held directory itself opened as a file"},
    {"work/..", false, "the folder above opened as a file"},
};

// The path in upper case, and with '/' for every backslash: the same file.
inline std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}
inline std::string Slashed(std::string text) {
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

// Each service at `path`, with `reached` what the row says.
inline void ExpectTheServicesAt(const std::string& path, bool reached) {
  SCOPED_TRACE(path);
  const std::int32_t opened = host::FileOpen(path);
  EXPECT_EQ(opened > 0, reached);
  if (opened > 0) host::FileClose(opened);
  EXPECT_EQ(host::IsOnlyEntryOfItsName(path), reached);
  {
    const host::ReadOnlyHold hold(path);
    EXPECT_EQ(hold.Held(), reached);
  }
  if (reached) return;
  EXPECT_EQ(host::FileCreate(path), -1);
  EXPECT_THROW(host::FileStream stream(path), EFCreateError);
  host::FileDelete(path);
}

// In a fresh folder: the directories "work" (holding kept.bin) and "other"
// (holding old.bin), and old.bin beside them; "work" held, its path followed
// by `held_as_suffix` (a trailing separator, say), and each row spelt as
// given, in upper case and with forward slashes.
inline void ExpectEveryCase(HostFolder& folder, const std::string& held_as_suffix) {
  folder.MakeDirectory("work");
  folder.MakeDirectory("other");
  folder.PutFile("work/kept.bin", "kept");
  folder.PutFile("other/old.bin", "other");
  folder.PutFile("old.bin", "above");
  {
    const host::DirectoryHold hold(folder.Path("work") + held_as_suffix);
    ASSERT_TRUE(hold.Held());
    EXPECT_FALSE(host::DirectoryHold(folder.Path("other")).Held()) << "a second directory held";
    for (const Case& c : kCases) {
      SCOPED_TRACE(c.fault);
      ExpectTheServicesAt(folder.Path(c.path), c.reached);
      ExpectTheServicesAt(Upper(folder.Path(c.path)), c.reached);
      ExpectTheServicesAt(Slashed(folder.Path(c.path)), c.reached);
    }
    EXPECT_THROW(host::FileStream stream(folder.Path("other/new.bin")), EFCreateError);
  }
  // Nothing outside was touched, and the hold is gone with its object.
  EXPECT_EQ(folder.FileBytes("work/kept.bin"), "kept");
  EXPECT_EQ(folder.FileBytes("other/old.bin"), "other");
  EXPECT_EQ(folder.FileBytes("old.bin"), "above");
  EXPECT_FALSE(folder.FileBytes("other/new.bin"));
  EXPECT_FALSE(folder.FileBytes("new.bin"));
  const std::int32_t opened = host::FileOpen(folder.Path("other/old.bin"));
  EXPECT_GT(opened, 0) << "still refused once the hold is gone";
  if (opened > 0) host::FileClose(opened);
}

}  // namespace held_directory_cases
