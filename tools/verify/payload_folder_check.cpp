#include "tools/verify/payload_folder_check.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "compress/hzl_format.h"
#include "compress/hzl_verdict.h"
#include "launcher/payload_manifest.h"
#include "tools/common/input_file.h"
#include "tools/common/payload_sources.h"

namespace fs = std::filesystem;

namespace {

// A name this many edits from a manifest name (letter case ignored) counts as
// a misspelt payload file; a real extra file is rarely that close.
constexpr std::size_t kNearNameEdits = 2;

std::string Lower(std::string text) {
  // The cast matters because std::tolower is undefined for negative values other than EOF, which a
  // plain char may hold for non-ASCII names.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Counts the one-character insertions, deletions and substitutions that turn `a` into `b`, keeping
// a single row of the table: before pass i, row[j] is the distance from the first i - 1 characters
// of `a` to the first j of `b`. Two swapped letters cost 2, so "ab" and "ba" are still within
// kNearNameEdits.
std::size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Saved before it is overwritten, because the next column needs the old value as its
      // diagonal.
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

bool IsCompressedRow(std::size_t index) {
  return kPayloadStorageOfRow[index].Form == PayloadForm::kCompressed;
}

struct Checker {
  fs::path dir;
  const char* program;
  int problems = 0;

  void Problem(const std::string& name, const std::string& what) {
    std::fprintf(stderr, "%s: %s: %s\n", program, (dir / name).string().c_str(), what.c_str());
    ++problems;
  }

  // The row whose file name `name` resembles, or -1: with `case_only`, only
  // a name equal but for letter case counts.
  static int ResemblingRow(const std::string& name, bool case_only) {
    const std::string lower = Lower(name);
    for (std::size_t i = 0; i < kPayloadRowCount; ++i) {
      const std::string wanted = Lower(PayloadManifest[i].FileName);
      if (lower == wanted) return static_cast<int>(i);
      if (!case_only && EditDistance(lower, wanted) <= kNearNameEdits) return static_cast<int>(i);
    }
    return -1;
  }

  // The verdict's finding in the words of this check.
  static std::string Described(const hzl_verdict::Verdict& v) {
    using hzl_verdict::Finding;
    switch (v.finding) {
      case Finding::kNotCompressed:
        return "is not in the compressed format (no \"!HZL\" at its start); compress it with hzl";
      case Finding::kHeaderCutShort:
        return "is cut short: " + std::to_string(v.file_size) +
               " bytes, less than the 8-byte header";
      case Finding::kBodyFault:
        return "does not decode: " + v.message + " (stated size " + std::to_string(v.stated_size) +
               ", decoded " + std::to_string(v.decoded_size) + ")";
      default:
        return v.message;
    }
  }

  void CheckRow(std::size_t index, const std::vector<std::string>& entries) {
    const PayloadEntry& row = PayloadManifest[index];
    const std::string where =
        " (row " + std::to_string(index + 1) + ", resource " + row.ResourceName + ")";
    const fs::path path = dir / row.FileName;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (std::find(entries.begin(), entries.end(), row.FileName) == entries.end() ||
        !fs::exists(status)) {
      std::string hint;
      for (const std::string& entry : entries) {
        if (Lower(entry) == Lower(row.FileName))
          hint = "; there is \"" + entry + "\", which differs in letter case";
      }
      Problem(row.FileName, "missing" + where + hint);
      return;
    }
    if (!fs::is_regular_file(fs::status(path, ec))) {
      Problem(row.FileName, "is not a regular file" + where);
      return;
    }
    try {
      tools::InputFile in(path.string());
      if (!IsCompressedRow(index)) {
        std::uint8_t head[hzl_format::kFieldSize] = {};
        std::string error;
        const std::int64_t got = in.Read(head, sizeof head, error);
        if (got < 0) {
          Problem(row.FileName, "cannot read: " + error + where);
        } else if (hzl_format::HasMagic(head, static_cast<std::size_t>(got))) {
          Problem(row.FileName, "starts with \"!HZL\" but its row is stored plain" + where);
        }
        return;
      }
      tools::InputSource source(in);
      const hzl_verdict::Verdict verdict = hzl_verdict::Judge(source, path.string());
      if (!verdict.Sound()) Problem(row.FileName, Described(verdict) + where);
    } catch (const tools::ToolError& e) {
      Problem(row.FileName, std::string(e.what()) + where);
    }
  }

  void CheckStray(const std::string& entry) {
    for (const PayloadEntry& row : PayloadManifest) {
      if (entry == row.FileName) return;
    }
    const int same_but_case = ResemblingRow(entry, true);
    if (same_but_case >= 0) {
      Problem(entry, std::string("is not in the manifest: its name differs from \"") +
                         PayloadManifest[same_but_case].FileName + "\" only in letter case");
      return;
    }
    const int near = ResemblingRow(entry, false);
    if (near >= 0) {
      Problem(entry, std::string("is not in the manifest: its name is close to \"") +
                         PayloadManifest[near].FileName + "\"; misnamed?");
      return;
    }
    if (!entry.empty() && entry.back() == '_') {
      Problem(entry, "is not in the manifest but ends in \"_\" like a compressed payload file");
      return;
    }
    std::error_code ec;
    if (fs::is_regular_file(dir / entry, ec)) {
      std::ifstream in(dir / entry, std::ios::binary);
      char head[4] = {};
      if (in.read(head, 4) &&
          hzl_format::HasMagic(reinterpret_cast<const std::uint8_t*>(head), 4)) {
        Problem(entry,
                "is not in the manifest but starts with \"!HZL\" like a compressed payload file");
        return;
      }
    }
    std::printf("%s: note: %s is not a payload file and is not packed\n", program,
                (dir / entry).string().c_str());
  }

  // True, having said so once, when the folder holds no compressed row but
  // the files they are made from: the product's files, not yet compressed.
  bool SaidUncompressed(const std::vector<std::string>& entries) {
    std::size_t compressed_rows = 0;
    std::size_t present = 0;
    std::vector<std::string> examples;
    std::size_t with_source = 0;
    for (std::size_t i = 0; i < kPayloadRowCount; ++i) {
      if (!IsCompressedRow(i)) continue;
      ++compressed_rows;
      const std::string name = PayloadManifest[i].FileName;
      if (std::find(entries.begin(), entries.end(), name) != entries.end()) ++present;
      const std::vector<std::string> sources = tools::SourceCandidates(name, entries);
      if (!sources.empty()) {
        ++with_source;
        if (examples.size() < 2) examples.push_back(sources.front() + " for " + name);
      }
    }
    if (present > 0 || with_source == 0) return false;
    std::string list = examples.front();
    if (examples.size() > 1) list += ", " + examples[1];
    std::fprintf(
        stderr,
        "%s: %s: holds the product's uncompressed files (%s; sources of %zu of the %zu compressed "
        "rows), not a payload folder: make one from it with \"payload-make %s OUT\"\n",
        program, dir.string().c_str(), list.c_str(), with_source, compressed_rows,
        dir.string().c_str());
    ++problems;
    return true;
  }
};

}  // namespace

int CheckPayloadFolder(const std::string& dir, const char* program) {
  Checker checker;
  checker.dir = dir;
  checker.program = program;
  std::vector<std::string> entries;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path().filename().string());
  }
  if (ec) {
    std::fprintf(stderr, "%s: %s: cannot read the payload folder: %s\n", program, dir.c_str(),
                 ec.message().c_str());
    return -1;
  }
  std::sort(entries.begin(), entries.end());
  if (checker.SaidUncompressed(entries)) return checker.problems;
  for (std::size_t i = 0; i < kPayloadRowCount; ++i) checker.CheckRow(i, entries);
  for (const std::string& entry : entries) checker.CheckStray(entry);
  return checker.problems;
}

int TellPayloadLinks(const std::string& dir, const char* program) {
  int links = 0;
  for (std::size_t i = 0; i < kPayloadRowCount; ++i) {
    const fs::path path = fs::path(dir) / PayloadManifest[i].FileName;
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) continue;
    const fs::path end = fs::canonical(path, ec);
    std::printf("%s: row %zu, %s: %s is a symbolic link, %s\n", program, i + 1,
                PayloadManifest[i].FileName, path.string().c_str(),
                ec ? "and leads to no file" : ("packed from " + end.string()).c_str());
    ++links;
  }
  tools::FlushStandardOutput();
  return links;
}
