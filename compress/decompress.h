// The "!HZL" compressed-file format and its buffered file-to-file decompressor.
//
// A compressed file is an 8-byte header, the magic "!HZL" (read as one
// little-endian 32-bit value, LzhFileMagic) and the uncompressed size (signed
// 32-bit little-endian), followed by the LZH bit stream up to the end of the
// file. The caller sets SourcePath and TargetPath, then calls Decompress.
//
// The state is module-wide and valid for one call: only one decompression
// runs at a time, and Decompress must not be re-entered.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "compress/hzl_format.h"
#include "digest/sha256.h"
#include "host/exceptions.h"

inline constexpr std::uint32_t LzhFileMagic = hzl_format::kMagic;  // "!HZL"
inline constexpr std::int32_t IoBufferSize = 32768;                // data bytes per buffer
// Each buffer is reserved with 16 spare bytes behind its data: 32784 bytes,
// a size that the host sees and that stays. No data goes there; behind a full
// OutputBuffer they take the decoder's scratch stores (lzh::kRoomScratch).
inline constexpr std::int32_t kIoBufferSlack = 16;
inline constexpr std::int32_t IoBufferReserve = IoBufferSize + kIoBufferSlack;  // 32784

// The decompressor's error class.
LAUNCHER_DECLARE_EXCEPTION(ELzrw1Exception, Exception);

// The decompressor's message texts, exactly as raised; the single %s of a
// pattern is the path named (FormatMessage1).
namespace lzrw1_messages {
inline constexpr const char kNoMemory[] = "Lzrw1 : no memory for I/O Buffers !!";
inline constexpr const char kInputNotFound[] = "Lzrw1 : Inputfile %s not found !";  // SourcePath
inline constexpr const char kOutputNotOpened[] =
    "Lzrw1 : Outputfile %s can not be opened !";  // TargetPath
inline constexpr const char kNotCompressed[] =
    "Lzrw1 : %s : NOT A COMPRESSED FILE !";                                        // SourcePath
inline constexpr const char kReadError[] = "Lzrw1 : ERROR READING FROM %s !";      // SourcePath
inline constexpr const char kWriteError[] = "Lzrw1 : ERROR WRITING TO %s !";       // TargetPath
inline constexpr const char kBlockReadError[] = "Lzrw1/LZH : READ ERROR ON %s !";  // SourcePath
}  // namespace lzrw1_messages

// Input and output paths; set by the caller before each call, never changed here.
extern std::string SourcePath;
extern std::string TargetPath;

// The bytes SourcePath must hold, when they are given: the launcher sets them
// to the resource it wrote "Setup.ex_" from, so that a file changed in the
// moment between that write and the open is never decoded. The whole input
// is compared with them through the input's own handle, which shares nothing
// (nobody can write the file while it is open), before a byte of it is
// decoded or the output is created; a file that differs counts as an input
// that cannot be opened. std::nullopt (the tools): not compared.
struct SourceBytes {
  const void* Data;
  std::uint32_t Size;
};
extern std::optional<SourceBytes> g_expected_source;

// Whether DecompressFile gathers the SHA-256 digest of its output: set by
// the caller before the call, and kept, like the paths. The launcher asks
// for it (its hand-over check starts only the bytes it wrote); the tools
// leave it false and pay nothing for a digest no one reads.
extern bool g_gather_output_digest;

// The SHA-256 digest of the output of the last call, gathered block by block
// as the bytes were written to TargetPath (or, for DecompressToDigest, as
// they would have been): set when that call returned 1 and gathered it
// (DecompressFile with g_gather_output_digest, DecompressToDigest always);
// empty otherwise, from the start of every call, so that no earlier digest
// is ever taken for this output.
extern std::optional<digest::Sha256Digest> g_output_digest;

// 1 on success, -1 on any failure; never raises.
int Decompress();
// Does the whole job and returns 1; on failure raises ELzrw1Exception or the
// error from below, after deleting a half-written output.
int DecompressFile();
// Decodes SourcePath exactly as DecompressFile does, through the same buffers
// and steps, but creates, writes and deletes no file: only g_output_digest is
// gathered, whatever g_gather_output_digest says. 1 on success, -1 on any
// failure; never raises.
int DecompressToDigest();

// Raise ELzrw1Exception (kNotCompressed, with SourcePath) when the
// first header field is not LzhFileMagic. It needs nothing but SourcePath,
// and neither does CheckRead below: hzl test calls both outside a
// decompression to report a bad header in the decompressor's words.
void CheckMagic(std::uint32_t field);

// The steps of DecompressFile. They work on the module-wide buffers and
// handles, which exist only while DecompressFile runs: outside a call they
// must not be used.

// Reads the uncompressed size, empties both buffers, decodes the body and
// writes out what is left in OutputBuffer. The decode makes exactly the host
// calls of LzhDecode(size, ReadBytes, WriteBytes), through the decoder's entry
// over an I/O policy with the one-byte cases inlined.
void DecodeBody();
// The ReadProc: hands out buffered input, reading the next block from the
// input file when the buffered bytes do not cover `count` (keeping the
// unread ones in front); `delivered` is 0 once the input is exhausted.
void ReadBytes(void* destination, std::uint16_t count, std::uint16_t& delivered);
// The WriteProc: collects output in OutputBuffer and writes whole blocks;
// count 0 writes out the waiting bytes and leaves `written` alone. A count
// above IoBufferSize, more than the buffer can ever take, raises
// ELzrw1Exception (kWriteError, TargetPath) and stores nothing.
void WriteBytes(const void* source, std::uint16_t count, std::uint16_t& written);

// How DecodeBody decodes the body of `uncompressed_size` bytes, with the
// buffers empty; by default the decoder over the buffers. Tests put another
// in its place to drive ReadBytes and WriteBytes inside a real
// DecompressFile; nullptr puts the default back. Answers the previous one.
// Not to be called while a decompression runs.
using BodyDecoder = void (*)(std::int32_t uncompressed_size);
BodyDecoder SetBodyDecoder(BodyDecoder decoder);

// Raise ELzrw1Exception (kReadError with SourcePath / kWriteError with
// TargetPath) when `actual` differs from `expected`.
void CheckRead(std::int32_t actual, std::int32_t expected);
void CheckWrite(std::int32_t actual, std::int32_t expected);
