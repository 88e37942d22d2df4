#include "compress/hzl_verdict.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "compress/decompress.h"
#include "compress/hzl_format.h"
#include "host/exceptions.h"
#include "lzh/lzh.h"

namespace hzl_verdict {
namespace {

// The source could not be read; carries the source's own words.
struct ReadFailure {
  std::string error;
};

// The one judgement in progress (see the header: LzhDecode's callbacks carry
// no context).
//   source     the file; block[pos, fill) are its read but unused bytes
//   delivered  bytes handed out past the header (to the decoder, or counted
//              as a body never decoded)
//   exhausted  a request of the decoder found the file at its end
//   sink, out  where decoded bytes go, gathered in out[0, out_fill)
struct Judgement {
  Source* source = nullptr;
  std::uint8_t block[32768];
  std::size_t pos = 0;
  std::size_t fill = 0;
  std::int64_t read = 0;
  std::int64_t delivered = 0;
  bool exhausted = false;
  Sink* sink = nullptr;
  std::uint8_t out[32768];
  std::size_t out_fill = 0;
  std::int64_t decoded = 0;
};
Judgement* g_judgement = nullptr;

// Refills the block once it is used up; false at the end of the file.
bool Refill() {
  if (g_judgement->pos < g_judgement->fill) return true;
  std::size_t have = 0;
  // A short read is the end of the file only when it answers 0.
  while (have < sizeof g_judgement->block) {
    std::string error;
    const std::int64_t got = g_judgement->source->Read(g_judgement->block + have,
                                                       sizeof g_judgement->block - have, error);
    if (got < 0) throw ReadFailure{error};
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  g_judgement->pos = 0;
  g_judgement->fill = have;
  g_judgement->read += static_cast<std::int64_t>(have);
  return have > 0;
}

// Up to `count` bytes into `destination`; fewer only at the end of the file.
std::size_t Take(std::uint8_t* destination, std::size_t count) {
  std::size_t n = 0;
  while (n < count && Refill()) {
    const std::size_t take = std::min(count - n, g_judgement->fill - g_judgement->pos);
    std::memcpy(destination + n, g_judgement->block + g_judgement->pos, take);
    g_judgement->pos += take;
    n += take;
  }
  return n;
}

// The bytes left in the file from the read position on.
std::int64_t Rest() {
  std::int64_t rest = 0;
  while (Refill()) {
    rest += static_cast<std::int64_t>(g_judgement->fill - g_judgement->pos);
    g_judgement->pos = g_judgement->fill;
  }
  return rest;
}

void ReadForDecoder(void* destination, std::uint16_t count, std::uint16_t& delivered) {
  const std::size_t n = Take(static_cast<std::uint8_t*>(destination), count);
  if (n < count) g_judgement->exhausted = true;
  g_judgement->delivered += static_cast<std::int64_t>(n);
  delivered = static_cast<std::uint16_t>(n);
}

void FlushOutput() {
  if (g_judgement->sink != nullptr && g_judgement->out_fill > 0)
    g_judgement->sink->Write(g_judgement->out, g_judgement->out_fill);
  g_judgement->out_fill = 0;
}

void WriteFromDecoder(const void* source, std::uint16_t count, std::uint16_t& written) {
  g_judgement->decoded += count;
  written = count;
  if (g_judgement->sink == nullptr) return;
  const auto* bytes = static_cast<const std::uint8_t*>(source);
  std::size_t left = count;
  while (left > 0) {
    if (g_judgement->out_fill == sizeof g_judgement->out) FlushOutput();
    const std::size_t put = std::min(left, sizeof g_judgement->out - g_judgement->out_fill);
    std::memcpy(g_judgement->out + g_judgement->out_fill, bytes, put);
    g_judgement->out_fill += put;
    bytes += put;
    left -= put;
  }
}

std::string Bytes(std::int64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

// Fills in `v` from the header on; raises the decompressor's and the
// decoder's errors, and ReadFailure.
void JudgeInto(Verdict& v) {
  // The header as the decompressor reads it: the magic, compared, then the
  // size; a field cut short is its read error.
  hzl_format::Header header{};
  constexpr auto kField = static_cast<std::int32_t>(hzl_format::kFieldSize);
  for (std::size_t at = 0; at < header.size(); at += hzl_format::kFieldSize) {
    const std::size_t got = Take(header.data() + at, hzl_format::kFieldSize);
    if (got < hzl_format::kFieldSize) v.finding = Finding::kHeaderCutShort;
    CheckRead(static_cast<std::int32_t>(got), kField);
    if (at == 0) {
      v.finding = Finding::kNotCompressed;
      CheckMagic(hzl_format::LittleEndian32(header.data()));
      v.has_magic = true;
      v.finding = Finding::kNone;
    }
  }
  v.header_complete = true;
  v.stated_size =
      static_cast<std::int32_t>(hzl_format::LittleEndian32(header.data() + hzl_format::kFieldSize));
  constexpr auto kHeader = static_cast<std::int64_t>(hzl_format::kHeaderSize);

  if (v.stated_size <= 0) {
    // Nothing is decoded, so any body is never looked at.
    v.stream_end = kHeader;
    v.trailing = Rest();
    if (v.trailing > 0) {
      v.finding = Finding::kBodyBehindEmpty;
      v.message = "uncompressed size " + std::to_string(v.stated_size) + ", but a body of " +
                  Bytes(v.trailing) + " follows, which is never decoded";
    }
    return;
  }
  v.finding = Finding::kBodyFault;
  LzhDecode(v.stated_size, ReadForDecoder, WriteFromDecoder);
  FlushOutput();
  v.decoded_size = g_judgement->decoded;
  if (v.decoded_size != v.stated_size) {
    // Rare: the decoder returns only once it has produced the stated size.
    v.message =
        "decodes to " + Bytes(v.decoded_size) + ", not the stated " + std::to_string(v.stated_size);
    return;
  }
  v.finding = Finding::kNone;
  if (g_judgement->exhausted) {
    v.stream_end = kHeader + g_judgement->delivered;
    return;
  }
  // The decoder's last request got the first byte after the stream.
  v.stream_end = kHeader + g_judgement->delivered - 1;
  v.trailing = 1 + Rest();
  v.finding = Finding::kTrailingBytes;
  v.message = Bytes(v.trailing) + " after the end of the stream (from offset " +
              std::to_string(v.stream_end) + ")";
}

}  // namespace

const char* FindingName(Finding finding) {
  switch (finding) {
    case Finding::kNone:
      return "sound";
    case Finding::kReadError:
      return "read-error";
    case Finding::kHeaderCutShort:
      return "header-cut-short";
    case Finding::kNotCompressed:
      return "not-compressed";
    case Finding::kBodyFault:
      return "body-fault";
    case Finding::kTrailingBytes:
      return "trailing-bytes";
    case Finding::kBodyBehindEmpty:
      return "body-behind-empty";
  }
  return "unknown";
}

Verdict Judge(Source& source, const std::string& name, Sink* sink) {
  auto judgement = std::make_unique<Judgement>();
  judgement->source = &source;
  judgement->sink = sink;
  g_judgement = judgement.get();
  SourcePath = name;
  Verdict v;
  try {
    JudgeInto(v);
  } catch (const Exception& e) {
    v.message = e.Message();
  } catch (const ReadFailure& e) {
    v.finding = Finding::kReadError;
    v.message = "cannot read: " + e.error;
  } catch (const std::bad_alloc&) {
    v.finding = Finding::kBodyFault;
    v.message = "out of memory";
  } catch (...) {
    // The sink's own error: the caller's to report.
    g_judgement = nullptr;
    throw;
  }
  if (v.finding != Finding::kNone && v.finding != Finding::kTrailingBytes &&
      v.finding != Finding::kBodyBehindEmpty) {
    v.decoded_size = judgement->decoded;
  }
  v.file_size = judgement->read;
  g_judgement = nullptr;
  return v;
}

namespace {

class MemorySource : public Source {
 public:
  MemorySource(const std::uint8_t* data, std::size_t size) : data_(data), left_(size) {}
  std::int64_t Read(std::uint8_t* buffer, std::size_t capacity, std::string&) override {
    const std::size_t n = std::min(capacity, left_);
    if (n > 0) std::memcpy(buffer, data_, n);
    data_ += n;
    left_ -= n;
    return static_cast<std::int64_t>(n);
  }

 private:
  const std::uint8_t* data_;
  std::size_t left_;
};

}  // namespace

Verdict JudgeBytes(const std::uint8_t* data, std::size_t size, const std::string& name) {
  MemorySource source(data, size);
  return Judge(source, name);
}

}  // namespace hzl_verdict
