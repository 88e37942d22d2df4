// A file a tool writes, under the rules every tool of this project keeps:
// nothing that is not a regular file is ever unlinked, renamed over or
// replaced.
//
// OUT is looked at before anything is written:
//   - missing, or a regular file, directly or through symbolic links: the
//     bytes go to a temporary file beside the file the links end in, which
//     Commit() renames over that file; a link stays a link and its target
//     gets the bytes. A failed run (or a signal) leaves the old file as it
//     was and no temporary file. A replaced file keeps its permission bits.
//   - a FIFO, a character device or a socket (a listening Unix socket, which
//     is connected to): written straight into, no temporary file, no rename.
//   - "-": standard output, written straight into.
//   - a directory, or anything else: ToolError, nothing changed.
// With OutputKinds::kRegularFileOnly OUT itself must be missing or a regular
// file: a link (to anything), a FIFO, a device or a socket is refused too,
// so that nothing is ever written outside the folder OUT names.
// OUT may not be the input (same path, hard link or symbolic link to it).
// With `refuse_terminal` (compressed output), a terminal is refused, as gzip
// refuses one.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "tools/common/tool_error.h"

namespace tools {

enum class OutputKinds { kAny, kRegularFileOnly };

class OutputFile {
 public:
  // `input`: what the input's fstat answered, or nullptr when there is none.
  OutputFile(const std::string& path, const struct stat* input, bool refuse_terminal,
             OutputKinds kinds = OutputKinds::kAny);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::string& Name() const { return name_; }
  // Written straight into (a FIFO, a device, a socket, standard output).
  bool Stream() const { return stream_; }
  // A regular file was there and is replaced on success.
  bool Replaces() const { return replaces_; }
  // The bytes given to Write so far.
  std::int64_t Written() const { return written_; }
  // Where the bytes go: the stream, or the temporary file. -1 once closed.
  int Fd() const { return fd_; }
  // The temporary file, for a writer that opens it by its path (the
  // decompressor); empty for a stream.
  const std::string& TempPath() const { return temp_; }
  // Closes the descriptor now (the temporary file stays until Commit).
  void CloseFd();

  // Writes all of `data`; raises ToolError.
  void Write(const void* data, std::size_t size);
  // Finishes: a temporary file is synced, closed and renamed over the final
  // file, provided that is still missing or a regular file; a stream is
  // closed (standard output flushed). Raises ToolError.
  void Commit();

 private:
  std::string name_;   // as given
  std::string final_;  // the file the links end in
  std::string temp_;   // the temporary file beside it; empty for a stream
  int fd_ = -1;
  mode_t mode_ = 0;  // the final file's mode, given at Commit
  bool stream_ = false;
  bool replaces_ = false;
  bool committed_ = false;
  std::int64_t written_ = 0;
};

// Removes the temporary file of the OutputFile in progress on SIGINT, SIGTERM,
// SIGHUP, SIGSEGV and SIGABRT, then ends by the signal. Call once, first.
void RemoveTemporaryOnSignal();

}  // namespace tools
