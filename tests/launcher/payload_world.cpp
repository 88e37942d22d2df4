#include "tests/launcher/payload_world.h"

#include "launcher/app_paths.h"
#include "launcher/bootstrap.h"
#include "launcher/payload_manifest.h"
#include "launcher/run_launcher.h"
#include "lzh/encode/lzh_encode.h"
#include "tests/support/hzl_file.h"

namespace launcher_test {

std::vector<std::uint8_t> PayloadBytes(std::size_t row) {
  if (row == kSetupRow) {
    // "!HZL", uncompressed size 1, then the code of 'A' in the initial tree.
    return test_support::HzlFile(1, {0xE6, 0x80});
  }
  return fake::Bytes("payload " + std::to_string(row));
}

std::vector<std::uint8_t> HzlOf(const std::string& text) {
  const auto size = static_cast<std::uint32_t>(text.size());
  std::vector<std::uint8_t> file = {'!', 'H', 'Z', 'L'};
  for (int shift = 0; shift < 32; shift += 8)
    file.push_back(static_cast<std::uint8_t>(size >> shift));
  const std::vector<std::uint8_t> stream =
      lzh::LzhEncodeBuffer(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  file.insert(file.end(), stream.begin(), stream.end());
  return file;
}

void SetResource(fake::Host& world, std::size_t row, const std::vector<std::uint8_t>& bytes) {
  for (fake::Host::Resource& resource : world.resources) {
    // The name must match in capitals, as FreshWorld stores it. A row that was left out there
    // matches nothing and stays missing.
    if (resource.name == "TEST" + std::to_string(row)) resource.bytes = bytes;
  }
}

fake::Host& FreshWorld(std::optional<std::size_t> missing_row) {
  fake::Reset();
  fake::Host& world = fake::State();
  world.temp_path = "C:\\T\\";
  world.AddDirectory("C:\\T");
  for (std::size_t row = 1; row <= kPayloadRowCount; ++row) {
    if (missing_row && *missing_row == row) continue;
    world.AddResource("FILE", "TEST" + std::to_string(row), PayloadBytes(row));
  }
  return world;
}

int RunBootstrapToEnd() {
  try {
    RunBootstrap();
  } catch (const fake::ProcessEnded& ended) {
    return ended.code;
  }
}

int RunLauncherToEnd() {
  try {
    RunLauncher();
  } catch (const fake::ProcessEnded& ended) {
    return ended.code;
  }
}

std::vector<std::string> BootstrapSteps(const fake::Host& world) {
  static const char* const kDecompressorCalls[] = {
      "GetMem ",    "FreeMem ",  "FileOpen ",  "FileCreate ", "FileRead ",
      "FileWrite ", "FileSeek ", "FileFlush ", "FileClose ",  "FileDelete "};
  std::vector<std::string> steps;
  for (const std::string& line : world.NamedCalls()) {
    bool decompressor = false;
    for (const char* prefix : kDecompressorCalls) {
      decompressor = decompressor || line.rfind(prefix, 0) == 0;
    }
    if (!decompressor) steps.push_back(line);
  }
  return steps;
}

}  // namespace launcher_test
