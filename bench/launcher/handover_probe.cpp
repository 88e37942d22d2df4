// What the launcher's hand-over check costs, timed inside the program, with
// the launcher's own code: the full-size payload's "Setup.ex_" (this
// program's resource of the setup row) is written into FOLDER as the
// bootstrap writes it, the folder held as the work directory, and then, REPS
// times over in turn:
//   plain     Decompress() without the digest (what the tools run)
//   gather    PrepareInnerSetup(): the same decompression, compared with the
//             resource first, gathering the digest of what it writes
//   check     HoldInnerSetup and HoldsVouchedBytes: "Setup.exe" held and read
//             back through the hold into the digest, compared
//   read      the same read through a hold, without the digest
//   decode    the decoder alone, as the launcher is built: the carried
//             stream decoded in memory into a block, no file touched
// and the digest of Setup.exe's bytes in memory with each engine. Prints the
// fastest of the REPS of each, in ms, on one line:
//   handover <bytes> bytes: plain P ms, gather G ms, check C ms, read R ms,
//   sha S ms, portable Q ms, decode D ms
//   handover_probe.exe FOLDER [REPS]
// Exit codes: 0 done; 2 usage; 3 to 11 the step that went wrong (below); 12
// an error raised by the launcher's code, with its class and message on
// stderr.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "compress/decompress.h"
#include "compress/hzl_format.h"
#include "digest/sha256.h"
#include "host/host.h"
#include "launcher/app_paths.h"
#include "launcher/constants.h"
#include "launcher/extract_resource.h"
#include "launcher/inner_setup.h"
#include "launcher/payload_manifest.h"
#include "lzh/lzh_decode_with.h"

namespace {

double Now() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER count;
  QueryPerformanceCounter(&count);
  return static_cast<double>(count.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

std::int64_t ReadThrough(host::ReadOnlyHold& hold, std::vector<std::uint8_t>* keep) {
  std::vector<std::uint8_t> block(32768);
  std::int64_t total = 0;
  for (;;) {
    const std::int32_t got = hold.Read(block.data(), static_cast<std::int32_t>(block.size()));
    if (got <= 0) return got < 0 ? -1 : total;
    if (keep != nullptr) keep->insert(keep->end(), block.begin(), block.begin() + got);
    total += got;
  }
}

// The decode's I/O policy over memory: bytes from the carried stream, rooms
// and bytes into a block with room to spare behind the output; Sync tells
// where the output ended.
class MemoryIo {
 public:
  MemoryIo(const std::uint8_t* in, const std::uint8_t* in_end, std::uint8_t* out,
           std::uint8_t** out_end)
      : next_in_(in), end_in_(in_end), next_out_(out), out_end_(out_end) {}
  bool Read(std::uint8_t& byte) {
    if (next_in_ == end_in_) return false;
    byte = *next_in_++;
    return true;
  }
  void Write(const std::uint8_t* byte) { *next_out_++ = *byte; }
  std::uint8_t* Room(unsigned) const { return next_out_; }
  void Wrote(unsigned n) { next_out_ += n; }
  void Sync() const { *out_end_ = next_out_; }

 private:
  const std::uint8_t* next_in_;
  const std::uint8_t* end_in_;
  std::uint8_t* next_out_;
  std::uint8_t** out_end_;
};

int Probe(const char* folder, int reps) {
  WorkDir = folder;
  const host::DirectoryHold work_directory(WorkDir);
  if (!work_directory.Held()) return 3;
  const PayloadEntry& row = PayloadManifest[kSetupRow - 1];
  ExtractResourceToFile(row.ResourceType, row.ResourceName,
                        WithTrailingBackslash(WorkDir) + row.FileName);
  const std::string setup_exe = WithTrailingBackslash(WorkDir) + kSetupExeName;
  const host::ResourceData carried(row.ResourceType, row.ResourceName);

  // The stream after the file's header.
  const auto* carried_bytes = static_cast<const std::uint8_t*>(carried.Data());
  std::int32_t uncompressed = 0;
  if (!hzl_format::ParseHeader(carried_bytes, carried.Size(), uncompressed) || uncompressed < 0)
    return 10;
  std::vector<std::uint8_t> decoded(static_cast<std::size_t>(uncompressed) + lzh::kRoomScratch +
                                    64);

  double plain = 1e9, gather = 1e9, check = 1e9, read = 1e9, sha = 1e9, portable = 1e9,
         decode = 1e9;
  std::vector<std::uint8_t> bytes;
  for (int rep = 0; rep < reps; ++rep) {
    SourcePath = WithTrailingBackslash(WorkDir) + row.FileName;
    TargetPath = setup_exe;
    g_expected_source = SourceBytes{carried.Data(), carried.Size()};
    g_gather_output_digest = false;
    double t = Now();
    if (Decompress() != 1) return 4;
    plain = std::min(plain, Now() - t);
    g_expected_source.reset();

    t = Now();
    const std::optional<digest::Sha256Digest> vouched = PrepareInnerSetup();
    gather = std::min(gather, Now() - t);
    if (!vouched) return 5;

    {
      t = Now();
      std::optional<host::ReadOnlyHold> hold;
      HoldInnerSetup(setup_exe, hold);
      const bool same = hold->Held() && HoldsVouchedBytes(*hold, *vouched);
      check = std::min(check, Now() - t);
      if (!same) return 6;
    }
    {
      t = Now();
      host::ReadOnlyHold hold(setup_exe);
      if (!hold.Held() || ReadThrough(hold, nullptr) < 0) return 7;
      read = std::min(read, Now() - t);
    }
    bytes.clear();
    {
      host::ReadOnlyHold hold(setup_exe);
      if (ReadThrough(hold, &bytes) < 0) return 8;
    }
    t = Now();
    const digest::Sha256Digest with_sha = digest::Sha256Of(bytes.data(), bytes.size());
    sha = std::min(sha, Now() - t);
    t = Now();
    const digest::Sha256Digest with_portable =
        digest::Sha256Of(bytes.data(), bytes.size(), digest::Sha256Engine::kPortable);
    portable = std::min(portable, Now() - t);
    if (with_sha != *vouched || with_portable != *vouched) return 9;

    std::uint8_t* out_end = nullptr;
    t = Now();
    LzhDecodeWith(uncompressed, MemoryIo(carried_bytes + hzl_format::kHeaderSize,
                                         carried_bytes + carried.Size(), decoded.data(), &out_end));
    decode = std::min(decode, Now() - t);
    if (out_end != decoded.data() + bytes.size() ||
        !std::equal(bytes.begin(), bytes.end(), decoded.begin())) {
      return 11;
    }
  }
  std::printf(
      "handover %u bytes (%s): plain %.3f ms, gather %.3f ms, check %.3f ms, read %.3f ms, "
      "sha %.3f ms, portable %.3f ms, decode %.3f ms\n",
      static_cast<unsigned>(bytes.size()), digest::EngineName(digest::DefaultSha256Engine()), plain,
      gather, check, read, sha, portable, decode);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) return 2;
  const int reps = argc == 3 ? std::max(1, std::atoi(argv[2])) : 3;
  try {
    return Probe(argv[1], reps);
  } catch (const Exception& e) {
    std::fprintf(stderr, "handover_probe: %s: %s\n", e.ClassName(), e.Message().c_str());
    return 12;
  }
}
