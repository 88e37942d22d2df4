#include "tools/common/compress_file.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "compress/hzl_format.h"
#include "lzh/encode/lzh_encode.h"

namespace tools {
namespace {

class OutputSink : public lzh::ByteSink {
 public:
  explicit OutputSink(OutputFile& out) : out_(out) {}
  void Write(const std::uint8_t* data, std::size_t size) override { out_.Write(data, size); }

 private:
  OutputFile& out_;
};

class MemorySource : public lzh::ByteSource {
 public:
  explicit MemorySource(const std::vector<std::uint8_t>& data) : data_(data) {}
  std::size_t Read(std::uint8_t* buffer, std::size_t capacity) override {
    // pos_ never passes the vector's size, so the subtraction cannot wrap; once everything is
    // handed out n is 0, which tells the reader the input has ended.
    const std::size_t n = std::min(capacity, data_.size() - pos_);
    // An empty vector may have a null data(), which memcpy must not be given even for zero bytes.
    if (n > 0) std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  const std::vector<std::uint8_t>& data_;
  std::size_t pos_ = 0;
};

std::string TooLarge(std::int64_t size) {
  return "too large for the format (" + std::to_string(size) + " bytes, at most 2147483647)";
}

}  // namespace

std::int64_t CompressFile(InputFile& in, OutputFile& out, bool best,
                          const std::function<void(std::int64_t, std::int64_t)>& progress) {
  std::vector<std::uint8_t> held;
  std::int64_t size = 0;
  if (in.Regular()) {
    size = static_cast<std::int64_t>(in.Info().st_size);
    if (size > lzh::kMaxEncodeSize) throw ToolError(in.Name(), TooLarge(size));
  } else {
    // One block more than the format allows is enough to know it is too much.
    std::vector<std::uint8_t> block(1 << 16);
    for (;;) {
      std::string error;
      const std::int64_t got = in.Read(block.data(), block.size(), error);
      if (got < 0) throw ToolError(in.Name(), "cannot read: " + error);
      if (got == 0) break;
      held.insert(held.end(), block.begin(), block.begin() + got);
      if (static_cast<std::int64_t>(held.size()) > lzh::kMaxEncodeSize) {
        throw ToolError(in.Name(), "too large for the format (more than 2147483647 bytes)");
      }
    }
    size = static_cast<std::int64_t>(held.size());
  }
  OutputSink sink(out);
  const hzl_format::Header header = hzl_format::EncodeHeader(static_cast<std::int32_t>(size));
  sink.Write(header.data(), header.size());

  InputSource file_source(in);
  MemorySource memory_source(held);
  lzh::ByteSource& source =
      in.Regular() ? static_cast<lzh::ByteSource&>(file_source) : memory_source;
  lzh::EncodeOptions options;
  options.best = best;
  lzh::EncodeProgress report = nullptr;
  if (progress) {
    report = [&progress](std::uint64_t done, std::uint64_t total) {
      progress(static_cast<std::int64_t>(done), static_cast<std::int64_t>(total));
    };
  }
  try {
    lzh::LzhEncode(source, size, sink, options, report);
  } catch (const ToolError&) {
    throw;
  } catch (const std::exception& e) {
    // The encoder's own: the input ended before its size (it changed).
    throw ToolError(in.Name(), e.what());
  }
  out.Commit();
  return size;
}

}  // namespace tools
