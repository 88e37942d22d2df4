#include "tools/common/payload_sources.h"

#include <cctype>

namespace tools {
namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool IsCandidate(const std::string& stem, const std::string& row_name, const std::string& entry) {
  if (entry == row_name) return false;
  return entry.size() >= stem.size() && entry.size() <= stem.size() + 1 &&
         entry.compare(0, stem.size(), stem) == 0;
}

std::string Stem(const std::string& row_name) {
  // The cut is at the last underscore wherever it stands: "a_b.dat" gives "a".
  const std::string::size_type underscore = row_name.find_last_of('_');
  return underscore == std::string::npos ? row_name : row_name.substr(0, underscore);
}

}  // namespace

std::vector<std::string> SourceCandidates(const std::string& row_name,
                                          const std::vector<std::string>& entries) {
  const std::string stem = Stem(row_name);
  std::vector<std::string> found;
  for (const std::string& entry : entries) {
    if (IsCandidate(stem, row_name, entry)) found.push_back(entry);
  }
  return found;
}

std::vector<std::string> SourceCandidatesIgnoringCase(const std::string& row_name,
                                                      const std::vector<std::string>& entries) {
  const std::string stem = Lower(Stem(row_name));
  const std::string lower_row = Lower(row_name);
  std::vector<std::string> found;
  for (const std::string& entry : entries) {
    if (IsCandidate(stem, lower_row, Lower(entry)) &&
        !IsCandidate(Stem(row_name), row_name, entry)) {
      found.push_back(entry);
    }
  }
  return found;
}

}  // namespace tools
