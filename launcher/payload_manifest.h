// The payload manifest: the 25 resources the launcher carries, in the order
// in which they are written, each with the file name it gets in the work
// directory. A plain constant table, also read by the packaging step to check
// its input.
#pragma once

#include <cstddef>
#include <cstdint>

struct PayloadEntry {
  const char* ResourceType;  // "FILE" in every row: a named type, not a number
  const char* ResourceName;  // "Test1" .. "Test25"
  const char* FileName;      // bare file name, letter case as listed
};

inline constexpr std::size_t PayloadRowCount = 25;

// Row k of the table (counted from 1) is PayloadManifest[k - 1].
extern const PayloadEntry PayloadManifest[PayloadRowCount];

// How each row's resource is stored, for the packaging step and the tests;
// the launcher itself writes every row as stored and never looks at this.
enum class PayloadForm { Compressed, Plain };

struct PayloadStorage {
  PayloadForm Form;
  std::int64_t UncompressedSize;  // of a compressed row; -1 for a plain row
  std::int64_t BytesWritten;      // the resource's size in the product's payload
};

extern const PayloadStorage PayloadStorageOfRow[PayloadRowCount];
