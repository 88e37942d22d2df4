// A file a tool reads: a path, or "-" for standard input.
//
// A directory is refused. Anything else that can be opened is read as a
// stream of bytes from its start (a regular file, a FIFO, a pipe or a
// terminal on standard input), so that "hzl test -", "hzl decompress - OUT"
// and "hzl compress - OUT" read a pipe. Standard input is never closed.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "compress/hzl_verdict.h"
#include "lzh/encode/lzh_encode.h"
#include "tools/common/tool_error.h"

namespace tools {

class InputFile {
 public:
  // Opens `path`; raises ToolError (the path, and what is wrong).
  explicit InputFile(const std::string& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  const std::string& Name() const { return name_; }
  bool IsStandardInput() const { return name_ == "-"; }
  int Fd() const { return fd_; }
  const struct stat& Info() const { return info_; }
  bool Regular() const { return S_ISREG(info_.st_mode); }

  // Up to `capacity` bytes, fewer only at the end (0 there); -1 with
  // `error` set on a read error.
  std::int64_t Read(std::uint8_t* buffer, std::size_t capacity, std::string& error);

 private:
  std::string name_;
  int fd_ = -1;
  struct stat info_ {};
};

// An InputFile as the verdict's and the encoder's source.
class InputSource : public hzl_verdict::Source, public lzh::ByteSource {
 public:
  explicit InputSource(InputFile& file) : file_(file) {}
  std::int64_t Read(std::uint8_t* buffer, std::size_t capacity, std::string& error) override {
    return file_.Read(buffer, capacity, error);
  }
  // The encoder's side: a read error raises ToolError.
  std::size_t Read(std::uint8_t* buffer, std::size_t capacity) override;

 private:
  InputFile& file_;
};

}  // namespace tools
