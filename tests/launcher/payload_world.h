// A fake world holding the launcher's 25 payload resources, for the native
// bootstrap tests.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "launcher/app_paths.h"
#include "tests/support/fake_host.h"

namespace launcher_test {

// The work directory in the fake's temporary directory C:\T\ (the tests of
// how it is formed spell it out).
inline const std::string kWorkDir = std::string("C:\\T\\") + kWorkDirPrefix + AppName;

// The bytes stored for row `row` (1-based): "payload <row>" for every row but
// the inner setup's (kSetupRow), which holds a compressed "Setup.ex_" that
// decompresses to "A".
std::vector<std::uint8_t> PayloadBytes(std::size_t row);

// A compressed file ("!HZL", the size, the LZH stream) of `text`.
std::vector<std::uint8_t> HzlOf(const std::string& text);

// Gives the resource of row `row` other bytes.
void SetResource(fake::Host& world, std::size_t row, const std::vector<std::uint8_t>& bytes);

// Resets the fake and adds the resources "Test1" .. "Test25", leaving out
// `missing_row` (1-based) when given. The temporary directory is C:\T\.
fake::Host& FreshWorld(std::optional<std::size_t> missing_row = std::nullopt);

// Runs RunBootstrap (or RunLauncher) and answers the exit code it ended
// with; an error that escapes is not caught.
int RunBootstrapToEnd();
int RunLauncherToEnd();

// The log without the decompressor's own calls (memory and plain file
// handles), so that the bootstrap's steps stand out; handles named by their
// paths (fake::Host::NamedCalls).
std::vector<std::string> BootstrapSteps(const fake::Host& world);

}  // namespace launcher_test
