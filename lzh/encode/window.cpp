#include "lzh/encode/window.h"

#include <stdexcept>

namespace lzh::encode_detail {

namespace {
// Room for the history, the look-ahead and one more history's worth of slack
// so that a slide moves a little and frees a lot.
constexpr std::uint32_t kCapacity = 2 * N + Window::kMaxLookahead;
}  // namespace

Window::Window(ByteSource& source, std::uint32_t input_size)
    : source_(source),
      end_(kRingFill + input_size),
      filled_(kRingFill),
      buffer_(kCapacity + kPadding, 0) {
  std::memset(buffer_.data(), ' ', kRingFill);
}

void Window::Refill(std::uint32_t until, std::uint32_t oldest_needed) {
  if (until > end_) until = end_;
  if (until - base_ > kCapacity) {
    const std::uint32_t keep =
        oldest_needed > static_cast<std::uint32_t>(N) ? oldest_needed - N : 0;
    if (keep > base_) {
      std::memmove(buffer_.data(), buffer_.data() + (keep - base_), filled_ - keep);
      base_ = keep;
    }
  }
  while (filled_ < until) {
    std::size_t room = kCapacity - (filled_ - base_);
    if (room > end_ - filled_) room = end_ - filled_;
    // The callers keep their look-ahead within kMaxLookahead, so a slide
    // always frees room.
    if (room == 0) throw std::logic_error("LZH encoder: look-ahead beyond the window buffer");
    const std::size_t got = source_.Read(buffer_.data() + (filled_ - base_), room);
    if (got == 0)
      throw std::runtime_error("LZH encoder: the input ended before its announced size");
    if (got > room) throw std::runtime_error("LZH encoder: the input delivered more than asked");
    filled_ += static_cast<std::uint32_t>(got);
  }
}

}  // namespace lzh::encode_detail
