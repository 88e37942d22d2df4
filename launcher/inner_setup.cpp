#include "launcher/inner_setup.h"

#include "compress/decompress.h"
#include "launcher/app_paths.h"
#include "launcher/payload_manifest.h"

void PrepareInnerSetup() {
  SourcePath = WithTrailingBackslash(WorkDir) + PayloadManifest[SetupRow - 1].FileName;
  TargetPath = WithTrailingBackslash(WorkDir) + "Setup.exe";
  // 1 or -1; either way the launch follows, so the answer is not looked at.
  static_cast<void>(Decompress());
}
