// The compiled-in payload table, row by row.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "launcher/payload_manifest.h"

namespace {

// The file names as the product's payload names them, row 1 to row 25.
const char* const kFileNames[] = {
    "tarnwick.ex_",     "Kelvora.ex_",   "Brondell.ex_",   "Quistor.ex_",
    "Maravex.ex_",      "Pellquin.ex_",  "ovrlib64.dl_",   "ovrpdf64.dl_",
    "ovrsight64.dl_",   "ovrlang64.dl_", "tarnwick.cHel_", "KelvoraHilfe.pdf",
    "Lesehinweis.txt",  "Abkommen.txt",  "dornel.dat",     "deu.glyphdat_",
    "osd.glyphdat_",    "eng.glyphdat_", "Scanlet.ex_",    "PdfKernel64.dl_",
    "twlink32.dl_",     "gfxcore.dl_",   "Nutzerhinweise.pd_", "Setup.ex_",
    "Setup.lst"};
static_assert(sizeof kFileNames / sizeof kFileNames[0] == PayloadRowCount);

bool IsPlainRow(std::size_t row) { return (row >= 12 && row <= 15) || row == 25; }

TEST(PayloadManifestTest, RowsInOrderWithTypeNameAndFileName) {
  for (std::size_t i = 0; i < PayloadRowCount; ++i) {
    const std::size_t row = i + 1;
    SCOPED_TRACE(row);
    EXPECT_STREQ(PayloadManifest[i].ResourceType, "FILE");
    EXPECT_EQ(std::string(PayloadManifest[i].ResourceName), "Test" + std::to_string(row));
    EXPECT_STREQ(PayloadManifest[i].FileName, kFileNames[i]);  // letter case included
  }
  EXPECT_STREQ(PayloadManifest[23].FileName, "Setup.ex_");  // the inner setup, row 24
}

TEST(PayloadManifestTest, CompressedRowsEndInUnderscoreAndPlainRowsDoNot) {
  for (std::size_t i = 0; i < PayloadRowCount; ++i) {
    const std::size_t row = i + 1;
    SCOPED_TRACE(row);
    const std::string name = PayloadManifest[i].FileName;
    const PayloadStorage& stored = PayloadStorageOfRow[i];
    EXPECT_EQ(name.back() == '_', !IsPlainRow(row));
    EXPECT_EQ(stored.Form == PayloadForm::Plain, IsPlainRow(row));
    if (stored.Form == PayloadForm::Compressed) {
      EXPECT_GT(stored.UncompressedSize, 0);
    } else {
      EXPECT_EQ(stored.UncompressedSize, -1);
    }
    EXPECT_GT(stored.BytesWritten, 0);
  }
  // The largest single write is row 18's.
  for (std::size_t i = 0; i < PayloadRowCount; ++i) {
    EXPECT_LE(PayloadStorageOfRow[i].BytesWritten, PayloadStorageOfRow[17].BytesWritten) << i + 1;
  }
  EXPECT_EQ(PayloadStorageOfRow[17].BytesWritten, 11661396);
  EXPECT_EQ(PayloadStorageOfRow[23].UncompressedSize, 556008);
  EXPECT_EQ(PayloadStorageOfRow[23].BytesWritten, 301440);
}

TEST(PayloadManifestTest, FileNamesDifferAlsoWithoutLetterCase) {
  std::set<std::string> folded;
  for (const PayloadEntry& entry : PayloadManifest) {
    std::string name = entry.FileName;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(folded.insert(name).second) << entry.FileName;
    EXPECT_EQ(std::string(entry.FileName).find_first_of("\\/:"), std::string::npos)
        << entry.FileName << " has a directory part";
  }
}

}  // namespace
