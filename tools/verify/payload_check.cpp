// payload-check: the build's check of a payload folder, run before the
// launcher's resources are compiled.
//
//   payload-check [--stamp FILE] [--remove-on-failure FILE]...
//                 [--remove-when-checked FILE]... DIR
//
// What DIR must hold, and what counts as a problem, is
// tools/verify/payload_folder_check.h (shared with payload-make); a compressed
// row is judged by the one verdict that hzl test and hzl-probe give too.
//
// Every problem is printed on its own line with the file it concerns, and
// every row's file that is a symbolic link on a line of its own with the
// file it leads to, checked or not. On any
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
#include "tools/common/output_file.h"
#include "tools/common/version.h"
#include "tools/verify/payload_folder_check.h"

namespace fs = std::filesystem;

namespace {

void Usage(std::FILE* to) {
  std::fputs(
      "usage: payload-check [--stamp FILE] [--remove-on-failure FILE]...\n"
      "                     [--remove-when-checked FILE]... [--] DIR\n"
      "       payload-check --help | --version\n"
      "Checks that DIR holds the 25 payload files under their exact names, the\n"
      "compressed ones in the \"!HZL\" format and decodable to their stated size,\n"
      "the plain ones not, and no stray file that looks like a misnamed payload\n"
      "file. On a problem the --remove-on-failure files are deleted; whenever the\n"
      "folder is checked anew (not skipped by an up-to-date --stamp), the\n"
      "--remove-when-checked files are.\n"
      "A folder of the product's uncompressed files is told as such: make the\n"
      "payload folder from it with payload-make.\n"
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
      record += std::string(fs::is_directory(status) ? "directory" : "other") + " " +
                Escaped(name) + "\n";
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

// Removes `file` when it is a regular file; anything else (a link, a
// directory, a FIFO) is never unlinked by a tool here, and is said so.
bool RemoveIfRegular(const std::string& file) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(file, ec);
  if (ec || !fs::exists(status)) return false;
  if (!fs::is_regular_file(status)) {
    std::fprintf(stderr, "payload-check: %s: not removed: not a regular file\n", file.c_str());
    return false;
  }
  return fs::remove(file, ec);
}

void RemoveAll(const std::vector<std::string>& files) {
  for (const std::string& file : files) {
    if (RemoveIfRegular(file)) std::fprintf(stderr, "payload-check: removed %s\n", file.c_str());
  }
}

// A usage error: what was wrong, then the usage.
int UsageError(const std::string& what) {
  std::fprintf(stderr, "payload-check: %s\n", what.c_str());
  Usage(stderr);
  return 2;
}

int Run(int argc, char** argv) {
  std::string stamp;
  std::vector<std::string> remove_on_failure;
  std::vector<std::string> remove_when_checked;
  std::string dir;
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!options_end && arg == "--") {
      options_end = true;
    } else if (options_end) {
      if (arg.empty()) return UsageError("the payload folder is an empty name");
      if (!dir.empty())
        return UsageError("one payload folder only: " + dir + " and " + arg + " given");
      dir = arg;
    } else if (arg == "--version") {
      std::printf("payload-check %s\n", tools::kVersion);
      return 0;
    } else if (arg == "--stamp" || arg == "--remove-on-failure" || arg == "--remove-when-checked") {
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
  // Every build packs what the links lead to: said each time, also when the
  // folder is not checked again.
  TellPayloadLinks(dir, "payload-check");
  const std::string record = stamp.empty() ? "" : FolderRecord(dir);
  if (!stamp.empty() && StampIsCurrent(stamp, record)) {
    std::printf("payload-check: %s: unchanged since the last clean check\n", dir.c_str());
    return 0;
  }
  for (const std::string& file : remove_when_checked) {
    if (RemoveIfRegular(file)) {
      std::printf(
          "payload-check: removed the earlier %s; it is made again once the payload passes\n",
          file.c_str());
    }
  }
  tools::FlushStandardOutput();
  if (!stamp.empty()) remove_on_failure.push_back(stamp);

  const int problems = CheckPayloadFolder(dir, "payload-check");
  if (problems < 0) {
    RemoveAll(remove_on_failure);
    return 2;
  }
  if (problems > 0) {
    std::fprintf(stderr, "payload-check: %s: %d problem%s; the launcher is not built\n",
                 dir.c_str(), problems, problems == 1 ? "" : "s");
    RemoveAll(remove_on_failure);
    return 1;
  }
  if (!stamp.empty()) {
    // The record taken before the check: should a file change meanwhile, the
    // next build sees a folder unlike the record and checks it again.
    // Written as every tool here writes a file (tools/common/output_file.h):
    // a regular stamp is replaced whole or not at all.
    try {
      tools::OutputFile out(stamp, nullptr, false);
      out.Write(record.data(), record.size());
      out.Commit();
    } catch (const tools::ToolError& e) {
      const fs::path folder = fs::absolute(fs::path(stamp)).parent_path();
      std::error_code folder_ec;
      if (!fs::is_directory(folder, folder_ec)) {
        std::fprintf(stderr,
                     "payload-check: %s: cannot write the stamp: the folder %s does not exist\n",
                     stamp.c_str(), folder.string().c_str());
      } else {
        std::fprintf(stderr, "payload-check: %s: cannot write the stamp: %s\n", stamp.c_str(),
                     e.what());
      }
      RemoveAll(remove_on_failure);
      return 1;
    }
  }
  std::printf("payload-check: %s: all %zu payload files present and in form\n", dir.c_str(),
              kPayloadRowCount);
  return 0;
}

}  // namespace

// What the tool printed on standard output must have arrived.
int main(int argc, char** argv) {
  return tools::FinishStandardOutput("payload-check", Run(argc, argv));
}
