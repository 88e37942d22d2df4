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
// DIR is made when missing (its parent must exist). The files in it are
// written under the rules of every tool here (tools/common/output_file.h):
// only a regular file is ever replaced. Exit: 0 the folder is made and
// passes the check, 1 a row without a single source, a file that cannot be
// read or written, or a problem found by the check, 2 usage.
#include <sys/stat.h>

#include <algorithm>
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
    "DIR is made when missing. Only regular files in it are ever replaced.\n"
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

// Where each row comes from: a name in SRC, or empty when the row has none.
std::vector<std::string> FindSources(const std::string& src,
                                     const std::vector<std::string>& entries, int& failures) {
  std::vector<std::string> sources(PayloadRowCount);
  for (std::size_t i = 0; i < PayloadRowCount; ++i) {
    const std::string name = PayloadManifest[i].FileName;
    const std::string row = "row " + std::to_string(i + 1) + ", " + name + ": ";
    if (PayloadStorageOfRow[i].Form == PayloadForm::Plain) {
      if (std::find(entries.begin(), entries.end(), name) != entries.end()) {
        sources[i] = name;
        continue;
      }
      std::string hint;
      for (const std::string& entry : entries) {
        if (entry.size() == name.size() &&
            std::equal(entry.begin(), entry.end(), name.begin(), [](char a, char b) {
              return std::tolower(static_cast<unsigned char>(a)) ==
                     std::tolower(static_cast<unsigned char>(b));
            })) {
          hint = "; there is " + entry + ", which differs in letter case";
        }
      }
      tools::Report(kProgram, src, row + "no file " + name + " to copy (a plain row)" + hint);
      ++failures;
      continue;
    }
    const std::vector<std::string> found = tools::SourceCandidates(name, entries);
    const std::string stem = name.substr(0, name.find_last_of('_'));
    if (found.size() == 1) {
      sources[i] = found.front();
      continue;
    }
    ++failures;
    if (found.size() > 1) {
      tools::Report(kProgram, src,
                    row + std::to_string(found.size()) + " files could be its source: " +
                        Joined(found) + "; keep only one of them in " + src);
      continue;
    }
    std::string what =
        row + "no source: no file named " + stem + " or " + stem + " and one more character";
    const std::vector<std::string> near = tools::SourceCandidatesIgnoringCase(name, entries);
    if (!near.empty()) what += "; there is " + Joined(near) + ", which differs in letter case";
    if (std::find(entries.begin(), entries.end(), name) != entries.end()) {
      what += "; " + name + " itself is there, already compressed";
    }
    tools::Report(kProgram, src, what);
  }
  return sources;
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

  for (std::size_t i = 0; i < PayloadRowCount; ++i) {
    const std::string name = PayloadManifest[i].FileName;
    const std::string from = (fs::path(src) / sources[i]).string();
    const std::string to = (fs::path(dir) / name).string();
    tools::InputFile in(from);
    tools::OutputFile out(to, &in.Info(), false);
    char step[32];
    std::snprintf(step, sizeof step, "[%2zu/%zu]", i + 1, PayloadRowCount);
    if (PayloadStorageOfRow[i].Form == PayloadForm::Plain) {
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
    std::fflush(stdout);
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
              PayloadRowCount);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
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
