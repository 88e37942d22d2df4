// payload-make: the payload folder from a folder of the product's files.
//
//   payload-make [--best] [--] SRC DIR
//
// For each row of the payload manifest (launcher/payload_manifest.def), in
// its order: a compressed row is compressed (as hzl compress does) from its
// source in SRC, the file named as the row without its last "_" and at most
// one more character (tools/common/payload_sources.h: Setup.ex_ from
// Setup.exe); a plain row is copied from the file of its own name. Every row
// is looked up before anything is written: a row without a source, or with
// more than one, is named with what was found, and nothing is written.
// One line per row as it goes, its size before and after; then DIR is checked
// as the build checks it (tools/verify/payload_folder_check.h).
//
// DIR is made when missing (its parent must exist). It holds only regular
// files of its own: an entry of a row's name that is a link, a directory or
// anything else but a regular file is named, and nothing is written, so
// nothing is ever written outside DIR. The files are written under the
// rules of every tool here (tools/common/output_file.h). Names that differ
// only in letter case are one name for the lookup of a row's source, as on
// Windows. Exit: 0 the folder is made and
// passes the check, 1 a row without a single source, a file that cannot be
// read or written, or a problem found by the check, 2 usage.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "launcher/payload_manifest.h"
#include "tools/common/compress_file.h"
#include "tools/common/input_file.h"
#include "tools/common/output_file.h"
#include "tools/common/payload_sources.h"
#include "tools/common/tool_error.h"
#include "tools/common/version.h"
#include "tools/verify/payload_folder_check.h"

namespace fs = std::filesystem;

namespace {

constexpr char kProgram[] = "payload-make";

constexpr char kUsage[] =
    "usage: payload-make [--best] [--] SRC DIR\n"
    "       payload-make --help | --version\n";

constexpr char kHelp[] =
    "\n"
    "Makes the payload folder DIR from SRC, a folder of the product's\n"
    "uncompressed files: each compressed row of the payload manifest is\n"
    "compressed from the file named as the row without its last \"_\" and at\n"
    "most one more character (Setup.ex_ from Setup.exe, ovrlib64.dl_ from\n"
    "ovrlib64.dll, deu.glyphdat_ from deu.glyphdat); each plain row is copied.\n"
    "A row with no such file, or more than one, is named with what was found,\n"
    "and nothing is written. One line per row as it goes, then DIR is checked\n"
    "as the build checks it (payload-check).\n"
    "\n"
    "  --best  compress harder (smaller, slower), as hzl compress --best\n"
    "\n"
    "DIR is made when missing. It holds only regular files of its own: a link,\n"
    "a directory or anything else under a row's name is named, and nothing is\n"
    "written. Names that differ only in letter case are one name, as on Windows.\n"
    "Exit status: 0 made and checked, 1 failure or a problem found, 2 usage.\n";

int Usage(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", kProgram, what.c_str());
  std::fputs(kUsage, stderr);
  return 2;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

bool SameButCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The message for a row with more than one file that could be its source.
std::string Ambiguous(const std::string& src, const std::vector<std::string>& found) {
  bool twins = false;
  for (std::size_t i = 0; i < found.size(); ++i) {
    for (std::size_t j = i + 1; j < found.size(); ++j) twins |= SameButCase(found[i], found[j]);
  }
  return std::to_string(found.size()) + " files could be its source: " + Joined(found) +
         (twins ? "; names that differ only in letter case are one name on Windows" : "") +
         "; keep only one of them in " + src;
}

// Where each row comes from: a name in SRC, or empty when the row has none.
// Names that differ only in letter case are one name here, as on Windows,
// where the launcher writes the files: two of them for one row are
// ambiguous, whichever has the row's own case.
std::vector<std::string> FindSources(const std::string& src,
                                     const std::vector<std::string>& entries, int& failures) {
  std::vector<std::string> sources(kPayloadRowCount);
  for (std::size_t i = 0; i < kPayloadRowCount; ++i) {
    const std::string name = PayloadManifest[i].FileName;
    const std::string row = "row " + std::to_string(i + 1) + ", " + name + ": ";
    if (kPayloadStorageOfRow[i].Form == PayloadForm::kPlain) {
      std::vector<std::string> found;
      for (const std::string& entry : entries) {
        if (SameButCase(entry, name)) found.push_back(entry);
      }
      if (found.size() == 1 && found.front() == name) {
        sources[i] = name;
        continue;
      }
      ++failures;
      if (found.size() > 1) {
        tools::Report(kProgram, src, row + Ambiguous(src, found));
      } else {
        tools::Report(
            kProgram, src,
            row + "no file " + name + " to copy (a plain row)" +
                (found.empty() ? ""
                               : "; there is " + found.front() + ", which differs in letter case"));
      }
      continue;
    }
    const std::vector<std::string> exact = tools::SourceCandidates(name, entries);
    const std::vector<std::string> near = tools::SourceCandidatesIgnoringCase(name, entries);
    std::vector<std::string> found = exact;
    found.insert(found.end(), near.begin(), near.end());
    std::sort(found.begin(), found.end());
    const std::string stem = name.substr(0, name.find_last_of('_'));
    if (found.size() == 1 && exact.size() == 1) {
      sources[i] = exact.front();
      continue;
    }
    ++failures;
    if (found.size() > 1) {
      tools::Report(kProgram, src, row + Ambiguous(src, found));
      continue;
    }
    std::string what =
        row + "no source: no file named " + stem + " or " + stem + " and one more character";
    if (!near.empty()) what += "; there is " + Joined(near) + ", which differs in letter case";
    if (std::find(entries.begin(), entries.end(), name) != entries.end()) {
      what += "; " + name + " itself is there, already compressed";
    }
    tools::Report(kProgram, src, what);
  }
  return sources;
}

// Every entry of `dir` under a row's name must be a regular file (or
// missing): a link would have the row's bytes written where it leads,
// outside the payload folder, and a FIFO or a device is no file to pack.
// Each other one is named; answers how many.
int RefuseWhatIsNoRegularFile(const std::string& dir) {
  int refused = 0;
  for (std::size_t i = 0; i < kPayloadRowCount; ++i) {
    const std::string path = (fs::path(dir) / PayloadManifest[i].FileName).string();
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) continue;
    std::string what;
    if (S_ISLNK(info.st_mode)) {
      std::error_code ec;
      const fs::path to = fs::read_symlink(path, ec);
      what = "is a symbolic link" + (ec ? std::string() : " to " + to.string());
    } else if (S_ISDIR(info.st_mode)) {
      what = "is a directory";
    } else {
      what = "is not a regular file";
    }
    tools::Report(kProgram, path,
                  what + " (row " + std::to_string(i + 1) +
                      "); the payload folder holds only regular files of its own: remove it");
    ++refused;
  }
  return refused;
}

std::int64_t CopyFile(tools::InputFile& in, tools::OutputFile& out) {
  std::vector<std::uint8_t> block(1 << 16);
  std::int64_t total = 0;
  for (;;) {
    std::string error;
    const std::int64_t got = in.Read(block.data(), block.size(), error);
    if (got < 0) throw tools::ToolError(in.Name(), "cannot read: " + error);
    if (got == 0) break;
    out.Write(block.data(), static_cast<std::size_t>(got));
    total += got;
  }
  out.Commit();
  return total;
}

int Make(const std::string& src, const std::string& dir, bool best) {
  std::error_code ec;
  if (!fs::is_directory(src, ec)) {
    tools::Report(kProgram, src, ec ? ec.message() : "is not a folder");
    return 1;
  }
  std::vector<std::string> entries;
  for (fs::directory_iterator it(src, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path().filename().string());
  }
  if (ec) {
    tools::Report(kProgram, src, "cannot read the folder: " + ec.message());
    return 1;
  }
  std::sort(entries.begin(), entries.end());
  int failures = 0;
  const std::vector<std::string> sources = FindSources(src, entries, failures);
  if (failures > 0) {
    tools::Report(kProgram, src,
                  std::to_string(failures) + (failures == 1 ? " row has" : " rows have") +
                      " not exactly one source; nothing written");
    return 1;
  }

  struct stat dir_info {};
  if (::stat(dir.c_str(), &dir_info) != 0) {
    if (errno != ENOENT || ::mkdir(dir.c_str(), 0777) != 0) {
      tools::Report(kProgram, dir, "cannot make the folder: " + tools::Errno());
      return 1;
    }
  } else if (!S_ISDIR(dir_info.st_mode)) {
    tools::Report(kProgram, dir, "is not a folder");
    return 1;
  } else if (fs::equivalent(src, dir, ec)) {
    tools::Report(kProgram, dir,
                  "is the source folder itself: the payload folder must be another one");
    return 1;
  }

  const int refused = RefuseWhatIsNoRegularFile(dir);
  if (refused > 0) {
    tools::Report(kProgram, dir,
                  std::to_string(refused) + (refused == 1 ? " entry is" : " entries are") +
                      " not a regular file; nothing written");
    return 1;
  }

  for (std::size_t i = 0; i < kPayloadRowCount; ++i) {
    const std::string name = PayloadManifest[i].FileName;
    const std::string from = (fs::path(src) / sources[i]).string();
    const std::string to = (fs::path(dir) / name).string();
    tools::InputFile in(from);
    // Refused here too should the entry have become anything else meanwhile.
    tools::OutputFile out(to, &in.Info(), false, tools::OutputKinds::kRegularFileOnly);
    char step[32];
    std::snprintf(step, sizeof step, "[%2zu/%zu]", i + 1, kPayloadRowCount);
    if (kPayloadStorageOfRow[i].Form == PayloadForm::kPlain) {
      const std::int64_t size = CopyFile(in, out);
      std::printf("%s: %s %s: copied, %lld bytes\n", kProgram, step, name.c_str(),
                  static_cast<long long>(size));
    } else {
      const std::int64_t size = tools::CompressFile(in, out, best);
      struct stat written {};
      const std::int64_t stored =
          ::stat(to.c_str(), &written) == 0 ? static_cast<std::int64_t>(written.st_size) : -1;
      std::printf(
          "%s: %s %s <- %s: %lld -> %lld bytes (%.1f%%)\n", kProgram, step, name.c_str(),
          sources[i].c_str(), static_cast<long long>(size), static_cast<long long>(stored),
          size > 0 ? 100.0 * static_cast<double>(stored) / static_cast<double>(size) : 100.0);
    }
    tools::FlushStandardOutput();
  }

  const int problems = CheckPayloadFolder(dir, kProgram);
  if (problems != 0) {
    if (problems > 0) {
      tools::Report(kProgram, dir,
                    std::to_string(problems) + (problems == 1 ? " problem" : " problems") +
                        " in the payload folder made");
    }
    return 1;
  }
  std::printf("%s: %s: all %zu payload files present and in form\n", kProgram, dir.c_str(),
              kPayloadRowCount);
  return 0;
}

int Run(int argc, char** argv) {
  tools::RemoveTemporaryOnSignal();
  bool best = false;
  bool options_end = false;
  std::vector<std::string> operands;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (options_end || arg == "-" || arg.empty() || arg[0] != '-') {
      operands.push_back(arg);
    } else if (arg == "--") {
      options_end = true;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::fputs(kHelp, stdout);
      return 0;
    } else if (arg == "--version") {
      std::printf("%s %s\n", kProgram, tools::kVersion);
      return 0;
    } else if (arg == "--best") {
      best = true;
    } else {
      return Usage("unknown option '" + arg + "'");
    }
  }
  if (operands.size() < 2)
    return Usage(operands.empty() ? "missing operand SRC" : "missing operand DIR");
  if (operands.size() > 2) return Usage("extra operand '" + operands[2] + "'");
  for (const std::string& operand : operands) {
    if (operand.empty()) return Usage("a folder with an empty name");
  }
  try {
    return Make(operands[0], operands[1], best);
  } catch (const tools::ToolError& e) {
    tools::Report(kProgram, e.File(), e.what());
    return 1;
  }
}

}  // namespace

// What the tool printed on standard output must have arrived.
int main(int argc, char** argv) { return tools::FinishStandardOutput(kProgram, Run(argc, argv)); }
