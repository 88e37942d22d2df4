// Bit output of the encoder: codes go out most significant bit first, filling
// each byte from its top bit down, and the bytes go to the sink in blocks.
//
// Invariant between calls: `pending_` holds the `pending_bits_` (0-7) bits
// not yet forming a byte, right-aligned; `buffer_[0 .. used_)` holds whole
// bytes not yet handed to the sink.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lzh/encode/lzh_encode.h"

namespace lzh::encode_detail {

class BitWriter {
 public:
  explicit BitWriter(ByteSink& sink) : sink_(sink) {}
  BitWriter(const BitWriter&) = delete;
  BitWriter& operator=(const BitWriter&) = delete;

  // Appends the low `count` bits of `code` (count 0..32), highest first.
  void Put(std::uint32_t code, int count) {
    pending_ = (pending_ << count) | code;
    pending_bits_ += count;
    while (pending_bits_ >= 8) {
      pending_bits_ -= 8;
      buffer_[used_++] = static_cast<std::uint8_t>(pending_ >> pending_bits_);
    }
    pending_ &= (std::uint64_t{1} << pending_bits_) - 1;
    if (used_ > kBufferSize - 8) FlushBytes();
  }

  // Completes the last byte with zero bits and hands everything to the sink.
  void Finish() {
    if (pending_bits_ > 0) Put(0, 8 - pending_bits_);
    FlushBytes();
  }

 private:
  static constexpr std::size_t kBufferSize = 1 << 16;

  void FlushBytes() {
    if (used_ > 0) sink_.Write(buffer_, used_);
    used_ = 0;
  }

  ByteSink& sink_;
  std::uint64_t pending_ = 0;
  int pending_bits_ = 0;
  std::size_t used_ = 0;
  std::uint8_t buffer_[kBufferSize];
};

}  // namespace lzh::encode_detail
