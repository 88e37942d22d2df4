// hzl-probe: reports the stored form of payload files, for the launcher
// verifier and for people.
//
//   hzl-probe [--json] FILE...   one report per file ("-" reads standard input)
//   hzl-probe [--json] --manifest   the compiled-in payload table
//   hzl-probe --work-dir-name       the name of the launcher's work directory
//
// A file in the "!HZL" format is decoded with the launcher's own decoder; the
// report gives the stated size, the decoded size, the body's size and the
// decoder's error, if any. Exit status: 0 when every file is either plain or
// decodes cleanly, 1 when a file starts with "!HZL" but does not, 2 on usage
// or when a file cannot be read.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/app_paths.h"
#include "launcher/payload_manifest.h"
#include "tools/verify/payload_probe.h"

namespace {

void Usage(std::FILE* to) {
  std::fputs(
      "usage: hzl-probe [--json] FILE...\n"
      "       hzl-probe [--json] --manifest\n"
      "       hzl-probe --work-dir-name\n"
      "Reports for each FILE (\"-\" for standard input) whether it is in the \"!HZL\"\n"
      "compressed format and, if so, whether its body decodes to the stated size.\n"
      "--manifest prints the payload table: row, resource type, resource name,\n"
      "file name, stored form, uncompressed size (-1 for a plain row), stored size;\n"
      "in JSON also whether the row is the inner setup.\n"
      "--work-dir-name prints the name of the work directory in the temporary directory.\n"
      "Exit: 0 all plain or clean, 1 a compressed file does not decode, 2 usage or I/O.\n",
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
  for (std::size_t i = 0; i < PayloadRowCount; ++i) {
    const PayloadEntry& row = PayloadManifest[i];
    const PayloadStorage& stored = PayloadStorageOfRow[i];
    const bool compressed = stored.Form == PayloadForm::Compressed;
    const auto uncompressed = static_cast<long long>(stored.UncompressedSize);
    const auto written = static_cast<long long>(stored.BytesWritten);
    if (json) {
      std::printf("  {\"row\": %zu, \"type\": %s, \"name\": %s, \"file\": %s, \"form\": \"%s\", "
                  "\"uncompressed_size\": %lld, \"stored_size\": %lld, \"setup\": %s}%s\n",
                  i + 1, Quoted(row.ResourceType).c_str(), Quoted(row.ResourceName).c_str(),
                  Quoted(row.FileName).c_str(), compressed ? "compressed" : "plain", uncompressed, written,
                  i + 1 == SetupRow ? "true" : "false", i + 1 < PayloadRowCount ? "," : "");
    } else {
      std::printf("%zu\t%s\t%s\t%s\t%s\t%lld\t%lld\n", i + 1, row.ResourceType, row.ResourceName,
                  row.FileName, compressed ? "compressed" : "plain", uncompressed, written);
    }
  }
  if (json) std::puts("]");
  return 0;
}

void PrintReport(const std::string& path, const ProbeResult& r, bool json, bool first) {
  const char* form = r.HasMagic ? "compressed" : "plain";
  if (json) {
    std::printf("%s  {\"file\": %s, \"size\": %lld, \"form\": \"%s\"", first ? "" : ",\n", Quoted(path).c_str(),
                static_cast<long long>(r.FileSize), form);
    if (r.HasMagic) {
      std::printf(", \"header_complete\": %s", r.HeaderComplete ? "true" : "false");
      if (r.HeaderComplete) {
        std::printf(", \"stated_size\": %d, \"decoded_size\": %lld, \"body_size\": %lld, \"body_consumed\": %lld",
                    r.StatedSize, static_cast<long long>(r.DecodedSize), static_cast<long long>(r.BodySize()),
                    static_cast<long long>(r.BodyConsumed));
      }
      std::printf(", \"clean\": %s, \"error\": %s", r.DecodesCleanly() ? "true" : "false",
                  Quoted(r.Error).c_str());
    }
    std::fputs("}", stdout);
    return;
  }
  if (!r.HasMagic) {
    std::printf("%s: plain, %lld bytes\n", path.c_str(), static_cast<long long>(r.FileSize));
  } else if (!r.HeaderComplete) {
    std::printf("%s: \"!HZL\" but only %lld bytes, the header is cut short\n", path.c_str(),
                static_cast<long long>(r.FileSize));
  } else {
    const double ratio = r.StatedSize > 0 ? 100.0 * static_cast<double>(r.FileSize) / r.StatedSize : 0.0;
    std::printf("%s: compressed, %lld bytes stored, %d stated, %lld decoded (%.1f %%), body %lld bytes, %lld read: %s\n",
                path.c_str(), static_cast<long long>(r.FileSize), r.StatedSize,
                static_cast<long long>(r.DecodedSize), ratio, static_cast<long long>(r.BodySize()),
                static_cast<long long>(r.BodyConsumed),
                r.DecodesCleanly() ? "clean" : (r.Error.empty() ? "does not decode" : r.Error.c_str()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool json = false;
  bool manifest = false;
  bool work_dir_name = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--json") {
      json = true;
    } else if (arg == "--manifest") {
      manifest = true;
    } else if (arg == "--work-dir-name") {
      work_dir_name = true;
    } else if (arg == "-h" || arg == "--help") {
      Usage(stdout);
      return 0;
    } else if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "hzl-probe: unknown option %s\n", arg.c_str());
      Usage(stderr);
      return 2;
    } else {
      files.push_back(arg);
    }
  }
  if (work_dir_name) {
    if (json || manifest || !files.empty()) {
      Usage(stderr);
      return 2;
    }
    std::printf("%s%s\n", WorkDirPrefix, AppName);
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
  std::vector<std::uint8_t> data;
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::string error;
    if (!ReadWholeFile(files[i], data, error)) {
      std::fprintf(stderr, "hzl-probe: %s: %s\n", files[i].c_str(), error.c_str());
      status = 2;
      continue;
    }
    const ProbeResult result = ProbePayload(data.data(), data.size());
    PrintReport(files[i], result, json, first);
    first = false;
    if (result.HasMagic && !result.DecodesCleanly() && status == 0) status = 1;
  }
  if (json) std::puts(first ? "]" : "\n]");
  return status;
}
