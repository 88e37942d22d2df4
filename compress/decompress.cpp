// The buffered file-to-file decompressor of the "!HZL" format.
//
// DecompressFile owns two I/O buffers and both files for the length of one
// call. The decoder pulls one byte per ReadBytes call and pushes one byte per
// WriteBytes call; the buffers turn that traffic into file reads and writes
// of whole 32768-byte blocks, so system calls grow with size / 32768.
//
// Relies on host/host.h for memory and the plain file handles (which answer
// -1 and never raise), on the decoder's entry over an I/O policy
// (LzhDecodeWith, lzh/lzh_decode_with.h) for the bit stream, and on digest/
// for the SHA-256 digest of the output, gathered where the blocks are handed
// to the file (WriteWaiting) when the caller asks for it.
#include "compress/decompress.h"

#include <cstring>
#include <new>

#include "host/host.h"
#include "lzh/lzh.h"
#include "lzh/lzh_decode_with.h"

std::string SourcePath;
std::string TargetPath;
std::optional<SourceBytes> g_expected_source;
bool g_gather_output_digest = false;
std::optional<digest::Sha256Digest> g_output_digest;

namespace {

// Module-wide state of the running call, valid only while DecompressFile
// runs (one decompression at a time; the callbacks carry no context).
//   InputBuffer, OutputBuffer  IoBufferReserve bytes each, from host::GetMem;
//                              only the first IoBufferSize carry data.
//   InputHandle, OutputHandle  0 before opening, negative after a failed
//                              open; a file is open when its handle is > 0.
//   InputFill                  valid bytes in InputBuffer, 0..32768.
//   ReadPos                    1-based position of the next unread byte in
//                              InputBuffer, 1..32769; InputFill + 1 when all
//                              buffered bytes have been handed out.
//   WritePos                   1-based position where the next output byte
//                              goes, 1..32769; WritePos - 1 bytes are waiting.
std::uint8_t* InputBuffer = nullptr;
std::uint8_t* OutputBuffer = nullptr;
std::int32_t InputHandle = 0;
std::int32_t OutputHandle = 0;
std::int32_t InputFill = 0;
std::uint16_t ReadPos = 1;
std::uint16_t WritePos = 1;
//   g_write_to_target          whether WriteWaiting writes to OutputHandle
//                              (DecompressFile) or the output only goes into
//                              the digest (DecompressToDigest).
//   g_written                  the digest of every byte WriteWaiting has
//                              handed on in this call; made only in a call
//                              that gathers it (so that a tool never even
//                              asks the processor which engine to use).
bool g_write_to_target = true;
std::optional<digest::Sha256> g_written;

// One header field straight from the input file, not through InputBuffer.
std::uint32_t ReadHeaderField() {
  constexpr auto kSize = static_cast<std::int32_t>(hzl_format::kFieldSize);
  std::uint8_t field[hzl_format::kFieldSize] = {};
  CheckRead(host::FileRead(InputHandle, field, kSize), kSize);
  return hzl_format::LittleEndian32(field);
}

std::uint8_t* ReserveBuffer() {
  try {
    return static_cast<std::uint8_t*>(host::GetMem(IoBufferReserve));
  } catch (const EOutOfMemory&) {
    throw ELzrw1Exception(lzrw1_messages::kNoMemory);
  } catch (const std::bad_alloc&) {
    throw ELzrw1Exception(lzrw1_messages::kNoMemory);
  }
}

// Releases both buffers when the call ends, by return or by error, after the
// files have been dealt with (it is declared before the file handling).
class BufferRelease {
 public:
  BufferRelease() = default;
  ~BufferRelease() {
    host::FreeMem(InputBuffer);
    InputBuffer = nullptr;
    host::FreeMem(OutputBuffer);
    OutputBuffer = nullptr;
  }
  BufferRelease(const BufferRelease&) = delete;
  BufferRelease& operator=(const BufferRelease&) = delete;
};

// Flushes and closes whatever is open: the input, then the output.
void CloseFiles() {
  if (InputHandle > 0) {
    host::FileFlush(InputHandle);
    host::FileClose(InputHandle);
  }
  if (OutputHandle > 0) {
    host::FileFlush(OutputHandle);
    host::FileClose(OutputHandle);
  }
}

// Writes the WritePos - 1 waiting bytes; anything but all of them is an error.
// Every output byte passes here exactly once, in order, so this is where the
// digest of the output is gathered, when it is asked for: of the bytes the
// file has taken, 32768 at a time.
inline void WriteWaiting() {
  const std::int32_t waiting = static_cast<std::int32_t>(WritePos) - 1;
  if (g_write_to_target) CheckWrite(host::FileWrite(OutputHandle, OutputBuffer, waiting), waiting);
  if (g_written) g_written->Update(OutputBuffer, static_cast<std::size_t>(waiting));
}

}  // namespace

void CheckRead(std::int32_t actual, std::int32_t expected) {
  if (actual != expected) {
    throw ELzrw1Exception(FormatMessage1(lzrw1_messages::kReadError, SourcePath));
  }
}

void CheckWrite(std::int32_t actual, std::int32_t expected) {
  if (actual != expected) {
    throw ELzrw1Exception(FormatMessage1(lzrw1_messages::kWriteError, TargetPath));
  }
}

void CheckMagic(std::uint32_t field) {
  if (field != LzhFileMagic) {
    throw ELzrw1Exception(FormatMessage1(lzrw1_messages::kNotCompressed, SourcePath));
  }
}

// The rules in full; the decode's one-byte traffic takes the shortcuts of
// BufferIo below, which come here for a refill or a block write.
void ReadBytes(void* destination, std::uint16_t count, std::uint16_t& delivered) {
  // Signed 32-bit arithmetic throughout; the 16-bit values widen unsigned.
  const std::int32_t wanted = count;
  std::int32_t pos = ReadPos;
  if (!(pos <= InputFill && pos + wanted <= InputFill + 1)) {
    std::int32_t got;
    if (pos > InputFill) {
      got = host::FileRead(InputHandle, InputBuffer, IoBufferSize);
      if (got < 0)
        throw ELzrw1Exception(FormatMessage1(lzrw1_messages::kBlockReadError, SourcePath));
      InputFill = got;
    } else {
      // Some bytes are unread, but fewer than wanted: keep them in front.
      const std::int32_t unread = InputFill - pos + 1;
      std::memmove(InputBuffer, InputBuffer + (pos - 1), static_cast<std::size_t>(unread));
      got = host::FileRead(InputHandle, InputBuffer + unread, IoBufferSize - unread);
      if (got < 0)
        throw ELzrw1Exception(FormatMessage1(lzrw1_messages::kBlockReadError, SourcePath));
      InputFill = unread + got;
    }
    if (InputFill == 0) {
      // Exhausted: ReadPos stays, so every later call tries the file again.
      delivered = 0;
      return;
    }
    pos = 1;
  }
  const std::int32_t unread = InputFill - pos + 1;
  const std::int32_t n = wanted < unread ? wanted : unread;
  std::memcpy(destination, InputBuffer + (pos - 1), static_cast<std::size_t>(n));
  ReadPos = static_cast<std::uint16_t>(pos + n);
  delivered = static_cast<std::uint16_t>(n);
}

void WriteBytes(const void* source, std::uint16_t count, std::uint16_t& written) {
  if (count == 0) {
    // The final call: write out what is waiting; WritePos and written stay.
    WriteWaiting();
    return;
  }
  // Even an empty buffer has room for IoBufferSize bytes only: more would be
  // copied past its end.
  if (count > IoBufferSize) {
    throw ELzrw1Exception(FormatMessage1(lzrw1_messages::kWriteError, TargetPath));
  }
  const std::int32_t pos = WritePos;
  if (pos > IoBufferSize || pos + count > IoBufferSize + 1) {
    WriteWaiting();
    WritePos = 1;
  }
  std::memcpy(OutputBuffer + (WritePos - 1), source, count);
  WritePos = static_cast<std::uint16_t>(WritePos + count);
  written = count;
}

namespace {

// The decode's I/O policy (lzh/lzh_decode_with.h) over the buffers: the
// traffic of LzhDecode(size, ReadBytes, WriteBytes), with the one-byte case
// inlined into the decoder. The positions are held in the decode's own copy
// of this object as pointers into the buffers, so that a byte stored into a
// buffer (which may alias anything) does not make the compiler store and
// reload the module-wide positions around every byte. ReadPos and WritePos
// are brought up to date before each call of the full rules (a block read or
// write) and by Sync when the decode ends, by return or by error; the full
// rules may move the buffer contents, so the pointers are derived anew after
// each such call.
class BufferIo {
 public:
  BufferIo()
      : next_in_(InputBuffer + (ReadPos - 1)),
        end_in_(InputBuffer + InputFill),
        next_out_(OutputBuffer + (WritePos - 1)),
        end_out_(OutputBuffer + IoBufferSize) {}

  // One byte while an unread one is buffered (ReadPos <= InputFill).
  bool Read(std::uint8_t& byte) {
    if (__builtin_expect(next_in_ < end_in_, 1)) {
      byte = *next_in_++;
      return true;
    }
    return ReadWithRefill(byte);
  }

  // One byte while the buffer is not full (WritePos <= IoBufferSize).
  void Write(const std::uint8_t* byte) {
    if (__builtin_expect(next_out_ < end_out_, 1)) {
      *next_out_++ = *byte;
      return;
    }
    WriteWithFlush(byte);
  }

  // Room for n bytes while they fit before the buffer is full; the Write
  // of each would only store it. The scratch behind them lies at most in
  // the spare bytes of the reservation.
  std::uint8_t* Room(unsigned n) const {
    return __builtin_expect(n <= static_cast<std::size_t>(end_out_ - next_out_), 1) ? next_out_
                                                                                    : nullptr;
  }
  void Wrote(unsigned n) { next_out_ += n; }

  void Sync() const {
    ReadPos = static_cast<std::uint16_t>(next_in_ - InputBuffer + 1);
    WritePos = static_cast<std::uint16_t>(next_out_ - OutputBuffer + 1);
  }

 private:
  __attribute__((noinline)) bool ReadWithRefill(std::uint8_t& byte) {
    Sync();
    std::uint16_t delivered = 0;
    ReadBytes(&byte, 1, delivered);
    next_in_ = InputBuffer + (ReadPos - 1);
    end_in_ = InputBuffer + InputFill;
    return delivered == 1;
  }

  __attribute__((noinline)) void WriteWithFlush(const std::uint8_t* byte) {
    Sync();
    std::uint16_t written = 0;
    WriteBytes(byte, 1, written);
    next_out_ = OutputBuffer + (WritePos - 1);
  }

  const std::uint8_t* next_in_;
  const std::uint8_t* end_in_;
  std::uint8_t* next_out_;
  std::uint8_t* end_out_;
};
static_assert(lzh::kRoomScratch <= static_cast<unsigned>(kIoBufferSlack),
              "a room's scratch must fit in the spare bytes behind a full OutputBuffer");

void DecodeBuffered(std::int32_t uncompressed_size) {
  LzhDecodeWith(uncompressed_size, BufferIo{});
}

// How DecodeBody runs the decoder (see SetBodyDecoder).
BodyDecoder g_body_decoder = DecodeBuffered;

}  // namespace

BodyDecoder SetBodyDecoder(BodyDecoder decoder) {
  const BodyDecoder previous = g_body_decoder;
  g_body_decoder = decoder != nullptr ? decoder : DecodeBuffered;
  return previous;
}

void DecodeBody() {
  const auto size = static_cast<std::int32_t>(ReadHeaderField());
  ReadPos = 1;
  InputFill = 0;
  WritePos = 1;
  g_body_decoder(size);
  std::uint16_t unused = 0;
  WriteBytes(nullptr, 0, unused);
}

namespace {

[[noreturn]] void InputNotFound() {
  throw ELzrw1Exception(FormatMessage1(lzrw1_messages::kInputNotFound, SourcePath));
}

// The input, from its start, against g_expected_source; then back to its start.
// Nothing of the input has been read yet, so InputBuffer is free to use.
void CheckExpectedSource() {
  if (!g_expected_source) return;
  const auto* expected = static_cast<const std::uint8_t*>(g_expected_source->Data);
  const std::uint32_t size = g_expected_source->Size;
  std::uint32_t compared = 0;
  for (;;) {
    const std::int32_t got = host::FileRead(InputHandle, InputBuffer, IoBufferSize);
    if (got < 0) InputNotFound();
    if (got == 0) break;
    const auto count = static_cast<std::uint32_t>(got);
    if (count > size - compared || std::memcmp(InputBuffer, expected + compared, count) != 0) {
      InputNotFound();
    }
    compared += count;
  }
  if (compared != size || host::FileSeek(InputHandle, 0) != 0) InputNotFound();
}

// DecompressFile's steps, into TargetPath (`to_target`) or, for
// DecompressToDigest, into the digest alone: then no output file is created,
// written, flushed, closed or deleted, and OutputHandle stays 0. The digest
// is gathered when `digesting`.
int DecodeSource(bool to_target, bool digesting) {
  g_write_to_target = to_target;
  g_output_digest.reset();
  g_written.reset();
  if (digesting) g_written.emplace();
  InputBuffer = ReserveBuffer();
  try {
    OutputBuffer = ReserveBuffer();
  } catch (...) {
    // Not left behind: nothing else would ever give the first block back.
    host::FreeMem(InputBuffer);
    InputBuffer = nullptr;
    throw;
  }
  const BufferRelease release;  // input buffer, then output buffer, at the very end

  InputHandle = 0;
  OutputHandle = 0;
  try {
    InputHandle = host::FileOpen(SourcePath);
    if (InputHandle < 0) InputNotFound();
    CheckExpectedSource();
    if (to_target) {
      OutputHandle = host::FileCreate(TargetPath);
      if (OutputHandle < 0) {
        throw ELzrw1Exception(FormatMessage1(lzrw1_messages::kOutputNotOpened, TargetPath));
      }
    }
    try {
      CheckMagic(ReadHeaderField());
      DecodeBody();
    } catch (...) {
      // A half-written output goes: closed unflushed (waiting bytes are
      // dropped), deleted; the error goes on.
      if (to_target) {
        host::FileClose(OutputHandle);
        OutputHandle = 0;
        host::FileDelete(TargetPath);
      }
      throw;
    }
  } catch (...) {
    CloseFiles();
    throw;
  }
  CloseFiles();
  if (g_written) g_output_digest = g_written->Final();
  return 1;
}

}  // namespace

int DecompressFile() { return DecodeSource(true, g_gather_output_digest); }

int DecompressToDigest() {
  try {
    return DecodeSource(false, true);
  } catch (...) {
    // As Decompress: every failure is -1, its message goes no further.
    return -1;
  }
}

int Decompress() {
  try {
    return DecompressFile();
  } catch (...) {
    // Every failure, of ours, of the decoder, of the host or of the runtime
    // (std::bad_alloc included), ends here as -1; its message goes no further.
    return -1;
  }
}
