// Which file of a product folder a compressed payload row is made from.
//
// The source of a row is the file named as the row without its last "_",
// followed by at most one more character: "Setup.ex_" from "Setup.exe",
// "ovrlib64.dl_" from "ovrlib64.dll", "deu.glyphdat_" from "deu.glyphdat".
// The row's own name is not a source of itself. SourceCandidates matches
// letter case as the payload's names have it; SourceCandidatesIgnoringCase
// finds the names that match only when case is ignored, which payload-make
// counts as well (on Windows they name the same file).
#pragma once

#include <string>
#include <vector>

namespace tools {

// The entries of `entries` (names in one folder) that can be the source of
// the compressed row `row_name`, in the order given.
std::vector<std::string> SourceCandidates(const std::string& row_name,
                                          const std::vector<std::string>& entries);

// Entries that would be candidates but for letter case, for a message.
std::vector<std::string> SourceCandidatesIgnoringCase(const std::string& row_name,
                                                      const std::vector<std::string>& entries);

}  // namespace tools
