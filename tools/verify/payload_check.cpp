// payload-check: the build's check of a payload folder, run before the
// launcher's resources are compiled.
//
//   payload-check [--stamp FILE] [--remove-on-failure FILE]...
//                 [--remove-when-checked FILE]... DIR
//
// DIR must hold the 25 files of the payload manifest under their exact names,
// letter case included. A compressed row must be in the "!HZL" format and
// decode with the launcher's own decoder to the size its header states; a
// plain row must not start with "!HZL". A file that is not in the manifest
// but looks like a misnamed payload file (the same name in another letter
// case, a name one or two edits away from a manifest name, a name ending in
// "_", or contents starting with "!HZL") is an error too: it is probably the
// file that a row was meant to get. Other files are ignored, with a note.
//
// Every problem is printed on its own line with the file it concerns. On any
// problem the files given with --remove-on-failure are deleted (the launcher
// executable and the stamp, so that a failed build leaves nothing behind that
// looks like a launcher) and the exit status is 1. On success the stamp file
// is written. Exit 2: usage, or DIR cannot be read.
//
// With --stamp, a folder unchanged since the last clean check is not checked
// again. "Unchanged" is decided by content, never by modification times: the
// stamp records the name, size and SHA-256 of every entry of the folder (and
// the digest of this program, whose rules may change), and the folder counts
// as unchanged only when all of that is the same now. A file replaced in place
// by one with an older time (cp -p, rsync -t --inplace) or a byte changed
// without a change of size is therefore checked, and the stamp rewritten.
// The files given with --remove-when-checked are deleted whenever the
// folder is checked anew, whatever the outcome: the build passes the launcher
// executable here and relinks it when the stamp changes, so a launcher made
// from an earlier payload never outlives a later step that fails.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "digest/sha256.h"
#include "launcher/payload_manifest.h"
#include "tools/verify/payload_probe.h"

namespace fs = std::filesystem;

namespace {

// A name this many edits from a manifest name (letter case ignored) counts as
// a misspelt payload file; a real extra file is rarely that close.
constexpr std::size_t kNearNameEdits = 2;

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

struct Checker {
  fs::path dir;
  int problems = 0;

  void Problem(const std::string& name, const std::string& what) {
    std::fprintf(stderr, "payload-check: %s: %s\n", (dir / name).string().c_str(), what.c_str());
    ++problems;
  }

  // The row whose file name `name` resembles, or -1: with `case_only`, only
  // a name equal but for letter case counts.
  static int ResemblingRow(const std::string& name, bool case_only) {
    const std::string lower = Lower(name);
    for (std::size_t i = 0; i < PayloadRowCount; ++i) {
      const std::string wanted = Lower(PayloadManifest[i].FileName);
      if (lower == wanted) return static_cast<int>(i);
      if (!case_only && EditDistance(lower, wanted) <= kNearNameEdits) return static_cast<int>(i);
    }
    return -1;
  }

  void CheckRow(std::size_t index, const std::vector<std::string>& entries) {
    const PayloadEntry& row = PayloadManifest[index];
    const bool compressed = PayloadStorageOfRow[index].Form == PayloadForm::Compressed;
    const std::string where = " (row " + std::to_string(index + 1) + ", resource " + row.ResourceName + ")";
    const fs::path path = dir / row.FileName;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (std::find(entries.begin(), entries.end(), row.FileName) == entries.end() || !fs::exists(status)) {
      std::string hint;
      for (const std::string& entry : entries) {
        if (Lower(entry) == Lower(row.FileName)) hint = "; there is \"" + entry + "\", which differs in letter case";
      }
      Problem(row.FileName, "missing" + where + hint);
      return;
    }
    if (!fs::is_regular_file(fs::status(path, ec))) {
      Problem(row.FileName, "is not a regular file" + where);
      return;
    }
    std::vector<std::uint8_t> data;
    std::string error;
    if (!ReadWholeFile(path.string(), data, error)) {
      Problem(row.FileName, error + where);
      return;
    }
    const ProbeResult probe = ProbePayload(data.data(), data.size());
    if (!compressed) {
      if (probe.HasMagic) Problem(row.FileName, "starts with \"!HZL\" but its row is stored plain" + where);
      return;
    }
    if (!probe.HasMagic) {
      Problem(row.FileName, "is not in the compressed format (no \"!HZL\" at its start); compress it with hzl" + where);
    } else if (!probe.HeaderComplete) {
      Problem(row.FileName, "is cut short: " + std::to_string(data.size()) + " bytes, less than the 8-byte header" + where);
    } else if (probe.StatedSize < 0) {
      Problem(row.FileName, "states a negative uncompressed size " + std::to_string(probe.StatedSize) + where);
    } else if (!probe.Error.empty()) {
      Problem(row.FileName, "does not decode: " + probe.Error + " (stated size " + std::to_string(probe.StatedSize) +
                                ", decoded " + std::to_string(probe.DecodedSize) + ")" + where);
    } else if (probe.DecodedSize != probe.StatedSize) {
      Problem(row.FileName, "decodes to " + std::to_string(probe.DecodedSize) + " bytes, not the stated " +
                                std::to_string(probe.StatedSize) + where);
    }
  }

  void CheckStray(const std::string& entry) {
    for (std::size_t i = 0; i < PayloadRowCount; ++i) {
      if (entry == PayloadManifest[i].FileName) return;
    }
    const int same_but_case = ResemblingRow(entry, true);
    if (same_but_case >= 0) {
      Problem(entry, std::string("is not in the manifest: its name differs from \"") +
                         PayloadManifest[same_but_case].FileName + "\" only in letter case");
      return;
    }
    const int near = ResemblingRow(entry, false);
    if (near >= 0) {
      Problem(entry, std::string("is not in the manifest: its name is close to \"") + PayloadManifest[near].FileName +
                         "\"; misnamed?");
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
      if (in.read(head, 4) && StartsWithMagic(reinterpret_cast<const std::uint8_t*>(head), 4)) {
        Problem(entry, "is not in the manifest but starts with \"!HZL\" like a compressed payload file");
        return;
      }
    }
    std::printf("payload-check: note: %s is not a payload file and is not packed\n", (dir / entry).string().c_str());
  }
};

void Usage(std::FILE* to) {
  std::fputs(
      "usage: payload-check [--stamp FILE] [--remove-on-failure FILE]...\n"
      "                     [--remove-when-checked FILE]... DIR\n"
      "Checks that DIR holds the 25 payload files under their exact names, the\n"
      "compressed ones in the \"!HZL\" format and decodable to their stated size,\n"
      "the plain ones not, and no stray file that looks like a misnamed payload\n"
      "file. On a problem the --remove-on-failure files are deleted; whenever the\n"
      "folder is checked anew (not skipped by an up-to-date --stamp), the\n"
      "--remove-when-checked files are.\n"
      "Exit: 0 clean, 1 problems, 2 usage or unreadable DIR.\n",
      to);
}

// A file name with every byte outside printable ASCII (and the backslash)
// written as \xNN, so that each entry of the record is one unambiguous line.
std::string Escaped(const std::string& name) {
  std::string out;
  for (const char raw : name) {
    const auto c = static_cast<unsigned char>(raw);
    if (c < 0x20 || c >= 0x7F || c == '\\') {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// "<sha256> <size>" of a file's bytes, or empty when it cannot be read.
std::string ContentLine(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  digest::Sha256 sha;
  std::vector<char> buffer(1 << 16);
  std::uint64_t size = 0;
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    sha.Update(buffer.data(), got);
    size += got;
  }
  if (in.bad()) return "";
  return digest::ToHex(sha.Final()) + " " + std::to_string(size);
}

// What the stamp of a clean check of `dir` records: the folder as named, the
// digest of this program, and one line per entry of the folder in name order
// with the SHA-256 and size of a file's bytes (through a link: the bytes the
// resource compiler will read), or the kind of anything else. Empty when the
// folder or one of its files cannot be read: such a folder is always checked.
std::string FolderRecord(const std::string& dir) {
  std::string record = "payload checked: " + dir + "\n";
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  const std::string checker = ec ? "" : ContentLine(self);
  if (checker.empty()) return "";
  record += "checker " + checker + "\n";
  std::vector<std::string> names;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) return "";
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const fs::path path = fs::path(dir) / name;
    const fs::file_status status = fs::status(path, ec);
    if (fs::is_regular_file(status)) {
      const std::string content = ContentLine(path);
      if (content.empty()) return "";
      record += "file " + content + " " + Escaped(name) + "\n";
    } else {
      record += std::string(fs::is_directory(status) ? "directory" : "other") + " " + Escaped(name) + "\n";
    }
  }
  return record;
}

// True when the stamp holds exactly `record`, the record of the folder now.
bool StampIsCurrent(const std::string& stamp, const std::string& record) {
  if (record.empty()) return false;
  std::ifstream in(stamp, std::ios::binary);
  if (!in) return false;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return !in.bad() && text == record;
}

void RemoveAll(const std::vector<std::string>& files) {
  for (const std::string& file : files) {
    std::error_code ec;
    if (fs::remove(file, ec)) std::fprintf(stderr, "payload-check: removed %s\n", file.c_str());
  }
}

// A usage error: what was wrong, then the usage.
int UsageError(const std::string& what) {
  std::fprintf(stderr, "payload-check: %s\n", what.c_str());
  Usage(stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string stamp;
  std::vector<std::string> remove_on_failure;
  std::vector<std::string> remove_when_checked;
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--stamp" || arg == "--remove-on-failure" || arg == "--remove-when-checked") {
      if (i + 1 >= argc) return UsageError("option " + arg + " needs a file name after it");
      const std::string file = argv[++i];
      if (arg == "--stamp") {
        stamp = file;
      } else if (arg == "--remove-on-failure") {
        remove_on_failure.push_back(file);
      } else {
        remove_when_checked.push_back(file);
      }
    } else if (arg == "-h" || arg == "--help") {
      Usage(stdout);
      return 0;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return UsageError("unknown option " + arg);
    } else if (arg.empty()) {
      return UsageError("the payload folder is an empty name");
    } else if (!dir.empty()) {
      return UsageError("one payload folder only: " + dir + " and " + arg + " given");
    } else {
      dir = arg;
    }
  }
  if (dir.empty()) return UsageError("missing operand: the payload folder DIR");
  const std::string record = stamp.empty() ? "" : FolderRecord(dir);
  if (!stamp.empty() && StampIsCurrent(stamp, record)) {
    std::printf("payload-check: %s: unchanged since the last clean check\n", dir.c_str());
    return 0;
  }
  for (const std::string& file : remove_when_checked) {
    std::error_code ec;
    if (fs::remove(file, ec)) std::printf("payload-check: removed the earlier %s; it is made again once the payload passes\n", file.c_str());
  }
  std::fflush(stdout);
  if (!stamp.empty()) remove_on_failure.push_back(stamp);

  Checker checker;
  checker.dir = dir;
  std::vector<std::string> entries;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path().filename().string());
  }
  if (ec) {
    std::fprintf(stderr, "payload-check: %s: cannot read the payload folder: %s\n", dir.c_str(), ec.message().c_str());
    RemoveAll(remove_on_failure);
    return 2;
  }
  std::sort(entries.begin(), entries.end());
  for (std::size_t i = 0; i < PayloadRowCount; ++i) checker.CheckRow(i, entries);
  for (const std::string& entry : entries) checker.CheckStray(entry);

  if (checker.problems > 0) {
    std::fprintf(stderr, "payload-check: %s: %d problem%s; the launcher is not built\n", dir.c_str(), checker.problems,
                 checker.problems == 1 ? "" : "s");
    RemoveAll(remove_on_failure);
    return 1;
  }
  if (!stamp.empty()) {
    // The record taken before the check: should a file change meanwhile, the
    // next build sees a folder unlike the record and checks it again.
    std::ofstream out(stamp, std::ios::binary | std::ios::trunc);
    out << record;
    if (!out.flush()) {
      const fs::path folder = fs::absolute(fs::path(stamp)).parent_path();
      std::error_code folder_ec;
      if (!fs::is_directory(folder, folder_ec)) {
        std::fprintf(stderr, "payload-check: %s: cannot write the stamp: the folder %s does not exist\n",
                     stamp.c_str(), folder.string().c_str());
      } else {
        std::fprintf(stderr, "payload-check: %s: cannot write the stamp: %s\n", stamp.c_str(), std::strerror(errno));
      }
      RemoveAll(remove_on_failure);
      return 1;
    }
  }
  std::printf("payload-check: %s: all %zu payload files present and in form\n", dir.c_str(), PayloadRowCount);
  return 0;
}
