// The version every native tool prints for --version.
#pragma once

namespace tools {

inline constexpr char kVersion[] = "1.1.0";

}  // namespace tools
