// The compiled-in payload table against the product's payload as written in
// tests/launcher/data/payload_table.md, and the rules of the table that the
// compiler cannot check.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/payload_manifest.h"

namespace {

struct ExpectedRow {
  std::size_t row = 0;
  std::string type, name, file, form;  // form: "compressed" or "plain (…)"
  std::int64_t uncompressed = 0;       // -1 where the table says "—"
  std::int64_t written = 0;
};

// Strips spaces only, not tabs. The early return for a blank text also keeps npos out of the
// length arithmetic below.
std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string Unquoted(const std::string& cell) {
  if (cell.size() >= 2 && cell.front() == '"' && cell.back() == '"')
    return cell.substr(1, cell.size() - 2);
  ADD_FAILURE() << "not a quoted text: " << cell;
  return cell;
}

// The rows of the table file: every line "| <row> | ... |".
std::vector<ExpectedRow> ExpectedRows() {
  std::ifstream in(PAYLOAD_TABLE_DATA);
  EXPECT_TRUE(in) << "cannot read " << PAYLOAD_TABLE_DATA;
  std::vector<ExpectedRow> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() < 3 || line[0] != '|' ||
        !std::isdigit(static_cast<unsigned char>(Trimmed(line.substr(1))[0]))) {
      continue;
    }
    std::vector<std::string> cells;
    std::stringstream parts(line.substr(1));
    for (std::string cell; std::getline(parts, cell, '|');) cells.push_back(Trimmed(cell));
    if (cells.size() != 7) {
      ADD_FAILURE() << "a row of the table file without 7 cells: " << line;
      continue;
    }
    ExpectedRow r;
    r.row = std::stoul(cells[0]);
    r.type = Unquoted(cells[1]);
    r.name = Unquoted(cells[2]);
    r.file = Unquoted(cells[3]);
    r.form = cells[4];
    r.uncompressed = cells[5] == "\xE2\x80\x94" ? -1 : std::stoll(cells[5]);
    r.written = std::stoll(cells[6]);
    rows.push_back(r);
  }
  return rows;
}

TEST(PayloadManifestTest, RowsAreTheProductsPayload) {
  const std::vector<ExpectedRow> expected = ExpectedRows();
  ASSERT_EQ(kPayloadRowCount, expected.size()) << "rows in the table file";
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const ExpectedRow& want = expected[i];
    SCOPED_TRACE("row " + std::to_string(want.row) + " " + want.file);
    ASSERT_EQ(want.row, i + 1) << "the table file's rows are out of order";
    const PayloadEntry& entry = PayloadManifest[i];
    const PayloadStorage& stored = kPayloadStorageOfRow[i];
    EXPECT_EQ(entry.ResourceType, want.type);
    EXPECT_EQ(entry.ResourceName, want.name);
    EXPECT_EQ(entry.FileName, want.file);  // letter case included
    const bool compressed = want.form == "compressed";
    ASSERT_TRUE(compressed || want.form.rfind("plain", 0) == 0) << want.form;
    EXPECT_EQ(stored.Form, compressed ? PayloadForm::kCompressed : PayloadForm::kPlain);
    EXPECT_EQ(stored.UncompressedSize, want.uncompressed);
    EXPECT_EQ(stored.BytesWritten, want.written);
  }
}

// That kSetupRow names a compressed row, and that every row's stored form fits
// its file name, payload_manifest.cpp checks when it is compiled.
TEST(PayloadManifestTest, SetupRowIsTheInnerSetup) {
  EXPECT_STREQ(PayloadManifest[kSetupRow - 1].FileName, "Setup.ex_");
}

// Windows normally treats names that differ only in case as one file, so of "A.dll" and "a.DLL"
// the later row would overwrite the earlier one. insert reports false in second when the folded
// name is already in the set.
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
