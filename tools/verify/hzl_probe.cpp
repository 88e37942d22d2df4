// hzl-probe: reports the stored form of payload files, for the launcher
// verifier and for people.
//
//   hzl-probe [--json] FILE...   one report per file ("-" reads standard input)
//   hzl-probe [--json] --manifest   the compiled-in payload table
//   hzl-probe --work-dir-name       the name of the launcher's work directory
//
// A file in the "!HZL" format is judged by the one verdict
// (compress/hzl_verdict.h) that hzl test and the payload check give: decoded
// with the launcher's own decoder, and sound only when it decodes to the
// stated size with nothing after the stream. The report gives the stated
// size, the decoded size, the body's size, the finding and its words. Exit
// status: 0 when every file is either plain or sound, 1 when a file starts
// with "!HZL" but is not sound, 2 on usage or when a file cannot be read.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "compress/hzl_format.h"
#include "compress/hzl_verdict.h"
#include "launcher/app_paths.h"
#include "launcher/payload_manifest.h"
#include "tools/common/input_file.h"
#include "tools/common/version.h"

namespace {

void Usage(std::FILE* to) {
  std::fputs(
      "usage: hzl-probe [--json] [--] FILE...\n"
      "       hzl-probe [--json] --manifest\n"
      "       hzl-probe --work-dir-name\n"
      "       hzl-probe --help | --version\n"
      "Reports for each FILE (\"-\" for standard input) whether it is in the \"!HZL\"\n"
      "compressed format and, if so, whether it is sound: its body decodes to the\n"
      "stated size and nothing follows the stream.\n"
      "--manifest prints the payload table: row, resource type, resource name,\n"
      "file name, stored form, uncompressed size (-1 for a plain row), stored size;\n"
      "in JSON also whether the row is the inner setup.\n"
      "--work-dir-name prints the name of the work directory in the temporary directory.\n"
      "Exit: 0 all plain or sound, 1 a compressed file is not sound, 2 usage or I/O.\n",
      to);
}

// JSON string literal of an arbitrary byte text (file names, messages).
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (const char raw : text) {
    const auto c = static_cast<unsigned char>(raw);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

int PrintManifest(bool json) {
  if (json) std::puts("[");
  for (std::size_t i = 0; i < kPayloadRowCount; ++i) {
    const PayloadEntry& row = PayloadManifest[i];
    const PayloadStorage& stored = kPayloadStorageOfRow[i];
    const bool compressed = stored.Form == PayloadForm::kCompressed;
    const auto uncompressed = static_cast<long long>(stored.UncompressedSize);
    const auto written = static_cast<long long>(stored.BytesWritten);
    if (json) {
      std::printf(
          "  {\"row\": %zu, \"type\": %s, \"name\": %s, \"file\": %s, \"form\": \"%s\", "
          "\"uncompressed_size\": %lld, \"stored_size\": %lld, \"setup\": %s}%s\n",
          i + 1, Quoted(row.ResourceType).c_str(), Quoted(row.ResourceName).c_str(),
          Quoted(row.FileName).c_str(), compressed ? "compressed" : "plain", uncompressed, written,
          i + 1 == kSetupRow ? "true" : "false", i + 1 < kPayloadRowCount ? "," : "");
    } else {
      std::printf("%zu\t%s\t%s\t%s\t%s\t%lld\t%lld\n", i + 1, row.ResourceType, row.ResourceName,
                  row.FileName, compressed ? "compressed" : "plain", uncompressed, written);
    }
  }
  if (json) std::puts("]");
  return 0;
}

// What hzl-probe reports of one file: the verdict, and the file's size.
struct Probe {
  hzl_verdict::Verdict verdict;
  std::int64_t size = 0;
};

// Judges `path` ("-" standard input); raises tools::ToolError.
Probe ProbeFile(const std::string& path) {
  tools::InputFile in(path);
  Probe probe;
  if (in.Regular()) {
    tools::InputSource source(in);
    probe.verdict = hzl_verdict::Judge(source, path);
    probe.size = static_cast<std::int64_t>(in.Info().st_size);
    return probe;
  }
  // A pipe has no size but what it holds: read it all, then judge it.
  std::vector<std::uint8_t> data;
  std::vector<std::uint8_t> block(1 << 16);
  for (;;) {
    std::string error;
    const std::int64_t got = in.Read(block.data(), block.size(), error);
    if (got < 0) throw tools::ToolError(path, "cannot read: " + error);
    if (got == 0) break;
    data.insert(data.end(), block.begin(), block.begin() + got);
  }
  probe.verdict = hzl_verdict::JudgeBytes(data.data(), data.size(), path);
  probe.size = static_cast<std::int64_t>(data.size());
  return probe;
}

void PrintReport(const std::string& path, const Probe& p, bool json, bool first) {
  const hzl_verdict::Verdict& r = p.verdict;
  const char* form = r.has_magic ? "compressed" : "plain";
  constexpr auto kHeader = static_cast<std::int64_t>(hzl_format::kHeaderSize);
  const std::int64_t body = p.size >= kHeader ? p.size - kHeader : 0;
  const std::int64_t consumed = r.stream_end >= kHeader ? r.stream_end - kHeader : 0;
  if (json) {
    std::printf("%s  {\"file\": %s, \"size\": %lld, \"form\": \"%s\"", first ? "" : ",\n",
                Quoted(path).c_str(), static_cast<long long>(p.size), form);
    if (r.has_magic) {
      std::printf(", \"header_complete\": %s", r.header_complete ? "true" : "false");
      if (r.header_complete) {
        std::printf(
            ", \"stated_size\": %d, \"decoded_size\": %lld, \"body_size\": %lld, "
            "\"body_consumed\": %lld, "
            "\"trailing\": %lld",
            r.stated_size, static_cast<long long>(r.decoded_size), static_cast<long long>(body),
            static_cast<long long>(consumed), static_cast<long long>(r.trailing));
      }
      std::printf(", \"clean\": %s, \"finding\": \"%s\", \"error\": %s",
                  r.Sound() ? "true" : "false", hzl_verdict::FindingName(r.finding),
                  Quoted(r.message).c_str());
    }
    std::fputs("}", stdout);
    return;
  }
  if (!r.has_magic) {
    std::printf("%s: plain, %lld bytes\n", path.c_str(), static_cast<long long>(p.size));
  } else if (!r.header_complete) {
    std::printf("%s: \"!HZL\" but only %lld bytes, the header is cut short\n", path.c_str(),
                static_cast<long long>(p.size));
  } else {
    const double ratio =
        r.stated_size > 0 ? 100.0 * static_cast<double>(p.size) / r.stated_size : 0.0;
    std::printf(
        "%s: compressed, %lld bytes stored, %d stated, %lld decoded (%.1f %%), body %lld bytes, "
        "%lld read: %s\n",
        path.c_str(), static_cast<long long>(p.size), r.stated_size,
        static_cast<long long>(r.decoded_size), ratio, static_cast<long long>(body),
        static_cast<long long>(consumed), r.Sound() ? "sound" : r.message.c_str());
  }
}

int Run(int argc, char** argv) {
  bool json = false;
  bool manifest = false;
  bool work_dir_name = false;
  std::vector<std::string> files;
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A FILE: every word after "--", "-" (standard input) and any word that
    // does not begin with '-'.
    if (options_end || arg.size() < 2 || arg[0] != '-') {
      files.push_back(arg);
    } else if (arg == "--") {
      options_end = true;
    } else if (arg == "--version") {
      std::printf("hzl-probe %s\n", tools::kVersion);
      return 0;
    } else if (arg == "--json") {
      json = true;
    } else if (arg == "--manifest") {
      manifest = true;
    } else if (arg == "--work-dir-name") {
      work_dir_name = true;
    } else if (arg == "-h" || arg == "--help") {
      Usage(stdout);
      return 0;
    } else {
      std::fprintf(stderr, "hzl-probe: unknown option %s\n", arg.c_str());
      Usage(stderr);
      return 2;
    }
  }
  if (work_dir_name) {
    if (json || manifest || !files.empty()) {
      Usage(stderr);
      return 2;
    }
    std::printf("%s%s\n", kWorkDirPrefix, AppName);
    return 0;
  }
  if (manifest == !files.empty()) {
    std::fprintf(stderr, "hzl-probe: %s\n",
                 manifest ? "--manifest takes no FILE" : "missing operand: FILE, or --manifest");
    Usage(stderr);
    return 2;
  }
  if (manifest) return PrintManifest(json);

  int status = 0;
  if (json) std::puts("[");
  bool first = true;
  for (const std::string& file : files) {
    Probe probe;
    try {
      probe = ProbeFile(file);
    } catch (const tools::ToolError& e) {
      tools::Report("hzl-probe", e.File(), e.what());
      status = 2;
      continue;
    }
    PrintReport(file, probe, json, first);
    first = false;
    if (probe.verdict.has_magic && !probe.verdict.Sound() && status == 0) status = 1;
  }
  if (json) std::puts(first ? "]" : "\n]");
  return status;
}

}  // namespace

// What the tool printed on standard output must have arrived.
int main(int argc, char** argv) {
  return tools::FinishStandardOutput("hzl-probe", Run(argc, argv));
}
