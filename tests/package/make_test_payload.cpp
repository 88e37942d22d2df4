// make-test-payload: writes a small payload folder for the packaging tests.
//
//   make-test-payload DIR
//
// One file per row of the payload manifest, under its file name: the
// compressed rows hold a few kilobytes of varied data in the "!HZL" format
// (encoded with the project's encoder, header included), the plain rows a
// short PDF-like or text file. Deterministic, so that a test can rebuild the
// same folder; each row's contents differ, so that a mix-up shows.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/payload_manifest.h"
#include "lzh/encode/lzh_encode.h"
#include "tests/support/hzl_file.h"

namespace {

// Text runs and pseudo-random bytes, so that the encoder emits both matches
// and literals.
std::vector<std::uint8_t> RowContents(std::size_t row) {
  std::vector<std::uint8_t> data;
  std::uint32_t state = 0x9E3779B9u * static_cast<std::uint32_t>(row + 1);
  const std::size_t size = 1500 + 400 * row;
  while (data.size() < size) {
    state = state * 1664525u + 1013904223u;
    if ((state >> 28) < 10) {
      const std::string line =
          "row " + std::to_string(row) + " line " + std::to_string(data.size() % 97) + "\r\n";
      data.insert(data.end(), line.begin(), line.end());
    } else {
      data.push_back(static_cast<std::uint8_t>(state >> 16));
    }
  }
  data.resize(size);
  return data;
}

std::vector<std::uint8_t> PlainContents(std::size_t row, const std::string& name) {
  std::string text = name.size() > 4 && name.substr(name.size() - 4) == ".pdf"
                         ? "%PDF-1.4\n% test document for row " + std::to_string(row) + "\n%%EOF\n"
                         : "Testdatei " + name + " (Zeile " + std::to_string(row) + ")\r\n";
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make-test-payload DIR\n", stderr);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  for (std::size_t i = 0; i < kPayloadRowCount; ++i) {
    const std::string name = PayloadManifest[i].FileName;
    std::vector<std::uint8_t> bytes;
    if (kPayloadStorageOfRow[i].Form == PayloadForm::kCompressed) {
      const std::vector<std::uint8_t> contents = RowContents(i + 1);
      bytes = test_support::HzlFile(static_cast<std::int32_t>(contents.size()),
                                    lzh::LzhEncodeBuffer(contents.data(), contents.size()));
    } else {
      bytes = PlainContents(i + 1, name);
    }
    std::ofstream out(dir / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "make-test-payload: cannot write %s\n", (dir / name).string().c_str());
      return 1;
    }
  }
  return 0;
}
