// The payload manifest: the resources the launcher carries, in the order in
// which they are written, each with the file name it gets in the work
// directory, and how the product stores each one. A plain constant table,
// made from launcher/payload_manifest.def, from which the build also takes
// its list of payload files; the packaging step checks its input against it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

struct PayloadEntry {
  const char* ResourceType;  // "FILE" in every row: a named type, not a number
  const char* ResourceName;  // "Test1" .. "Test25"
  const char* FileName;      // bare file name, letter case as listed
};

// How each row's resource is stored, for the packaging step and the tests;
// the launcher itself writes every row as stored and never looks at this.
// The table's Compressed and Plain are kCompressed and kPlain.
enum class PayloadForm { kCompressed, kPlain };

struct PayloadStorage {
  PayloadForm Form;
  std::int64_t UncompressedSize;  // of a compressed row; -1 for a plain row
  std::int64_t BytesWritten;      // the resource's size in the product's payload
};

// Row k of the table (counted from 1) is PayloadManifest[k - 1].
inline constexpr PayloadEntry PayloadManifest[] = {
#define PAYLOAD_ROW(type, name, file, form, uncompressed, written) {type, name, file},
#include "launcher/payload_manifest.def"
#undef PAYLOAD_ROW
};

inline constexpr std::size_t kPayloadRowCount = std::size(PayloadManifest);

// The storage of row k is kPayloadStorageOfRow[k - 1].
inline constexpr PayloadStorage kPayloadStorageOfRow[] = {
#define PAYLOAD_ROW(type, name, file, form, uncompressed, written) \
  {PayloadForm::k##form, uncompressed, written},
#include "launcher/payload_manifest.def"
#undef PAYLOAD_ROW
};
static_assert(std::size(kPayloadStorageOfRow) == kPayloadRowCount);

// The row (counted from 1) that holds the compressed inner setup, which
// PrepareInnerSetup turns into kSetupExeName (launcher/constants.h) beside it.
// payload_manifest.cpp checks that it names a compressed row.
inline constexpr std::size_t kSetupRow = 24;
