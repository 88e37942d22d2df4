// "!HZL" compression of one input into one output, as hzl compress and
// payload-make do it: the header with the input's size, then the encoder's
// stream.
#pragma once

#include <cstdint>
#include <functional>

#include "tools/common/input_file.h"
#include "tools/common/output_file.h"

namespace tools {

// Compresses `in` into `out` and commits `out`; answers the input's size.
// An input that is not a regular file (a pipe on standard input) is read
// into memory first: the header states the size before the stream. Raises
// ToolError; `progress`, when given, hears the bytes done and the total.
std::int64_t CompressFile(
    InputFile& in, OutputFile& out, bool best,
    const std::function<void(std::int64_t done, std::int64_t total)>& progress = nullptr);

}  // namespace tools
