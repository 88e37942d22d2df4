// The rules every row of the payload table keeps, checked when the table is
// compiled, so that an edit of launcher/payload_manifest.def that breaks one
// stops the build instead of making a launcher that cannot find its
// resources or that writes the wrong file.
#include "launcher/payload_manifest.h"

namespace {

constexpr bool SameText(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// The resource script names the resource of row k "Test<k>" (decimal, no
// leading zeros) and gives it the type "FILE"; the table must say the same.
constexpr bool NamedAsTheResourceScriptNamesIt(const PayloadEntry& entry, std::size_t row) {
  if (!SameText(entry.ResourceType, "FILE")) return false;
  const char* name = entry.ResourceName;
  for (const char* prefix = "Test"; *prefix != '\0'; ++prefix) {
    if (*name++ != *prefix) return false;
  }
  std::size_t digits = 1;
  while (digits * 10 <= row) digits *= 10;
  for (; digits > 0; digits /= 10) {
    if (*name++ != static_cast<char>('0' + row / digits % 10)) return false;
  }
  return *name == '\0';
}

constexpr bool EndsInUnderscore(const char* text) {
  if (*text == '\0') return false;
  while (text[1] != '\0') ++text;
  return *text == '_';
}

// A compressed row has a stated size and a file name ending in "_"; a plain
// row has neither.
constexpr bool StoredFormFitsTheName(const PayloadEntry& entry, const PayloadStorage& stored) {
  const bool compressed = stored.Form == PayloadForm::kCompressed;
  return EndsInUnderscore(entry.FileName) == compressed &&
         (compressed ? stored.UncompressedSize >= 0 : stored.UncompressedSize == -1) &&
         stored.BytesWritten >= 0;
}

constexpr bool EveryRowKeepsTheRules() {
  for (std::size_t i = 0; i < kPayloadRowCount; ++i) {
    if (!NamedAsTheResourceScriptNamesIt(PayloadManifest[i], i + 1)) return false;
    if (!StoredFormFitsTheName(PayloadManifest[i], kPayloadStorageOfRow[i])) return false;
  }
  return true;
}

}  // namespace

static_assert(EveryRowKeepsTheRules(),
              "a row of launcher/payload_manifest.def breaks a rule of the payload table");
static_assert(kSetupRow >= 1 && kSetupRow <= kPayloadRowCount &&
                  kPayloadStorageOfRow[kSetupRow - 1].Form == PayloadForm::kCompressed,
              "kSetupRow must name a compressed row of the payload table");
