// The preparation of the inner setup: "Setup.ex_" in the work directory is
// decompressed into "Setup.exe" beside it.
#pragma once

// Sets the decompressor's SourcePath and TargetPath in WorkDir and runs it.
// A failed decompression is not reported: the caller goes on to the launch
// in the same way. Only composing the paths can raise (memory).
void PrepareInnerSetup();
