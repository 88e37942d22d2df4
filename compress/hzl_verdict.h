// The one answer to "is this a sound "!HZL" compressed file?", for every tool
// that asks it: hzl test, the build's payload check and hzl-probe (and with it
// the launcher verifier). The tools word the answer for their readers; what
// counts as a fault is decided here only, so that no tool passes a file that
// another refuses.
//
// A file is sound when its header is complete and starts with the magic, and
//   - the uncompressed size is greater than 0, the body decodes with
//     LzhDecode (the decoder that DecompressFile runs) to exactly that many
//     bytes, and no byte follows the end of the stream; or
//   - the size is 0 or less (an empty file) and no body follows.
//
// The format has no end marker, so "the end of the stream" is where the
// decoder stopped: it asks for one byte more than a sound stream holds (it
// tops up its bits before each take, and the last take of a stream is a
// single bit). A sound file answers that request with nothing; a file that
// answers it with a byte has that byte and everything behind it after the
// stream. DecompressFile, like the launcher, ignores such bytes, and ignores
// a body behind a size of 0 or less: a file with either is not what hzl
// compress writes, so it is a fault here.
//
// Portable; tools only, never linked into the launcher. Not re-entrant:
// LzhDecode's callbacks carry no context, so the input, the output and the
// counters of the one judgement in progress are module-wide. The header's
// faults are worded by the decompressor (CheckMagic, CheckRead), which reads
// SourcePath: Judge sets SourcePath to the name it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace hzl_verdict {

// Where the file's bytes come from, from its first byte on.
class Source {
 public:
  virtual ~Source() = default;
  // Up to `capacity` bytes into `buffer`, fewer only at the end of the file
  // (0 there); -1 when the file cannot be read, with `error` set.
  virtual std::int64_t Read(std::uint8_t* buffer, std::size_t capacity, std::string& error) = 0;
};

// Where the decoded bytes go, when the caller wants them (hzl decompress to
// a stream); errors are the sink's to raise, and end the judgement.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Write(const std::uint8_t* data, std::size_t size) = 0;
};

enum class Finding {
  kNone,             // sound
  kReadError,        // the file could not be read to its end
  kHeaderCutShort,   // fewer than the 8 header bytes
  kNotCompressed,    // the first 4 bytes are not "!HZL"
  kBodyFault,        // the body does not decode to the stated size
  kTrailingBytes,    // bytes after the end of the stream
  kBodyBehindEmpty,  // a size of 0 or less, and a body that is never decoded
};

struct Verdict {
  Finding finding = Finding::kNone;
  // What is wrong, one line without the file's name (the tools put it in
  // front): the decompressor's words for the header, the decoder's for the
  // body, ours for what the two do not look at. Empty when sound.
  std::string message;
  bool header_complete = false;   // all 8 header bytes are there
  bool has_magic = false;         // the file starts with "!HZL"
  std::int32_t stated_size = 0;   // the header's uncompressed size
  std::int64_t decoded_size = 0;  // bytes the decoder produced
  std::int64_t file_size = 0;     // bytes read, up to the fault (all when sound)
  std::int64_t stream_end = 0;    // offset just behind the stream (behind the
                                  // header for a size of 0 or less)
  std::int64_t trailing = 0;      // bytes behind stream_end

  bool Sound() const { return finding == Finding::kNone; }
  // The decoder produced the stated size, whatever follows: what
  // DecompressFile (and the launcher) would write in full.
  bool Decodes() const {
    return finding == Finding::kNone || finding == Finding::kTrailingBytes ||
           finding == Finding::kBodyBehindEmpty;
  }
};

// A short, stable name of each finding ("sound", "trailing-bytes", ...), for
// machine-readable reports.
const char* FindingName(Finding finding);

// Judges the file that `source` reads; `name` is the file as the caller
// names it (the decompressor's words carry it). With a sink, the decoded
// bytes go there as they come, in blocks.
Verdict Judge(Source& source, const std::string& name, Sink* sink = nullptr);

// The same over bytes in memory.
Verdict JudgeBytes(const std::uint8_t* data, std::size_t size, const std::string& name);

}  // namespace hzl_verdict
