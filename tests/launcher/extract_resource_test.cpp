// ExtractResourceToFile over the fake host: what it writes, and the order in
// which it takes and gives back the resource and the file on every path out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/exceptions.h"
#include "launcher/extract_resource.h"
#include "tests/support/fake_host.h"

namespace {

using ::testing::ElementsAre;

const std::string kPath = "C:\\W\\out.bin";

// Each call resets the one shared fake, so a reference kept from an earlier call sees the new
// world and its log starts over. The names are stored in capitals while the tests ask for "Test1",
// so a successful lookup here also shows that letter case does not matter.
fake::Host& World() {
  fake::Reset();
  fake::Host& world = fake::State();
  world.AddDirectory("C:\\W");
  world.AddResource("FILE", "TEST1", fake::Bytes("resource bytes"));
  world.AddResource("FILE", "EMPTY", {});
  return world;
}

TEST(ExtractResourceToFileTest, WritesTheBytesInOneWriteThenClosesThenReleases) {
  fake::Host& world = World();
  world.AddFile(kPath, std::string(500, 'x'));  // longer than the resource
  ExtractResourceToFile("FILE", "Test1", kPath);
  EXPECT_EQ(world.FileText(kPath), "resource bytes");
  EXPECT_THAT(world.log,
              ElementsAre("ResourceData FILE Test1", "FileStream " + kPath, "FileStreamWrite 3 14",
                          "FileStreamClose 3", "ResourceRelease FILE TEST1"));
  EXPECT_EQ(world.OpenHandles(), 0u);
}

TEST(ExtractResourceToFileTest, EmptyResourceGivesAnEmptyFile) {
  fake::Host& world = World();
  world.AddFile(kPath, "old");
  ExtractResourceToFile("FILE", "Empty", kPath);
  // A file that does not exist reads as "<missing>", so an empty text shows that the file is there
  // and that "old" is gone.
  EXPECT_EQ(world.FileText(kPath), "");
}

TEST(ExtractResourceToFileTest, EveryFailureClosesAndReleasesBeforeItLeaves) {
  const struct {
    const char* what;
    void (*arrange)(fake::Host&);
    const char* resource;
    const char* error_class;
    std::string message;
    std::vector<std::string> log;
    const char* file_after;  // FileText afterwards
  } cases[] = {
      {"missing resource",
       [](fake::Host&) {},
       "Test2",
       "EResNotFound",
       "Ressource Test2 nicht gefunden",
       {"ResourceData FILE Test2"},
       "<missing>"},
      {"file cannot be created",
       [](fake::Host& w) { w.Rules(kPath).cannot_create = true; },
       "Test1",
       "EFCreateError",
       "Datei " + kPath + " kann nicht erstellt werden",
       {"ResourceData FILE Test1", "FileStream " + kPath, "ResourceRelease FILE TEST1"},
       "<missing>"},
      {"file held by another process",
       [](fake::Host& w) {
         w.AddFile(kPath, "held");
         w.Rules(kPath).locked = true;
       },
       "Test1",
       "EFCreateError",
       "Datei " + kPath + " kann nicht erstellt werden",
       {"ResourceData FILE Test1", "FileStream " + kPath, "ResourceRelease FILE TEST1"},
       "held"},
      {"disk full",
       [](fake::Host& w) { w.Rules(kPath).write_capacity = 4; },
       "Test1",
       "EWriteError",
       "Stream-Write-Fehler",
       {"ResourceData FILE Test1", "FileStream " + kPath, "FileStreamWrite 3 14",
        "FileStreamClose 3", "ResourceRelease FILE TEST1"},
       "reso"},  // the partial file stays
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake::Host& world = World();
    c.arrange(world);
    try {
      ExtractResourceToFile("FILE", c.resource, kPath);
      ADD_FAILURE() << "no error";
    } catch (const Exception& error) {
      EXPECT_STREQ(error.ClassName(), c.error_class);
      EXPECT_EQ(error.Message(), c.message);
    }
    EXPECT_EQ(world.log, c.log);
    EXPECT_EQ(world.FileText(kPath), c.file_after);
    EXPECT_EQ(world.OpenHandles(), 0u);
  }
}

}  // namespace
