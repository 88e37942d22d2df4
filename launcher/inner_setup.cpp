#include "launcher/inner_setup.h"

#include <array>
#include <cstdint>

#include "compress/decompress.h"
#include "launcher/app_paths.h"
#include "launcher/constants.h"
#include "launcher/payload_manifest.h"

std::optional<digest::Sha256Digest> PrepareInnerSetup() {
  const PayloadEntry& row = PayloadManifest[kSetupRow - 1];
  SourcePath = WithTrailingBackslash(WorkDir) + row.FileName;
  TargetPath = WithTrailingBackslash(WorkDir) + kSetupExeName;
  // "Setup.ex_" was closed after its row was written, and someone could
  // have rewritten it since: what is decoded must be what the run carries.
  const host::ResourceData carried(row.ResourceType, row.ResourceName);
  g_expected_source = SourceBytes{carried.Data(), carried.Size()};
  // The launch check needs the digest of what is written: asked for here
  // only (the tools never gather it).
  g_gather_output_digest = true;
  // 1 or -1; either way the launch step follows. When no Setup.exe came
  // of it, the one there (if any) may still be the same program, left by an
  // earlier run whose inner setup still runs and so locks it: what
  // "Setup.ex_" decodes to tells.
  std::optional<digest::Sha256Digest> vouched;
  if (Decompress() == 1 || DecompressToDigest() == 1) vouched = g_output_digest;
  g_gather_output_digest = false;
  g_expected_source.reset();
  return vouched;
}

void HoldInnerSetup(const std::string& path, std::optional<host::ReadOnlyHold>& hold) {
  hold.emplace(path);
  for (std::uint32_t waited = 0; !hold->Held() && hold->InUse() && waited < kHoldWaitMs;
       waited += kHoldRetryMs) {
    host::Pause(kHoldRetryMs);
    hold.reset();
    hold.emplace(path);
  }
}

bool HoldsVouchedBytes(host::ReadOnlyHold& hold, const digest::Sha256Digest& vouched) {
  digest::Sha256 read;
  std::array<std::uint8_t, kReadBlock> block;  // on the stack: nothing to run out of
  for (;;) {
    const std::int32_t got = hold.Read(block.data(), kReadBlock);
    if (got < 0) return false;
    if (got == 0) break;
    read.Update(block.data(), static_cast<std::size_t>(got));
  }
  return read.Final() == vouched;
}
