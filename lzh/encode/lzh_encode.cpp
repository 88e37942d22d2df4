// The LZH encoder: chooses a parse of the input into literals and matches and
// sends it through the adaptive code.
//
// Two parsers share the window (window.h) and the coder (symbol_coder.h);
// each has its own match finder:
//   - the default one walks the input once with lazy matching over hash
//     chains (hash_chains.h). At each position it takes, of all lengths up
//     to the longest match, the one that saves the most bits over literals
//     by the code lengths of the tree as it stands, and sends a literal
//     instead when the next position saves more;
//   - the best one cuts the input into blocks, collects every useful match
//     of every position of a block from binary search trees (binary_tree.h)
//     and finds the cheapest path through the block by dynamic programming,
//     with the code lengths of the tree as it stands at the start of the
//     block.
// Refining the costs further (fractional costs from the weights, a second
// pass with the lengths the block itself would produce) gained under 0.1%.
// Both only choose; the bits are always those of the exact tree, so any
// choice decodes correctly.
#include "lzh/encode/lzh_encode.h"

#include <memory>
#include <stdexcept>
#include <string>

#include "lzh/encode/binary_tree.h"
#include "lzh/encode/hash_chains.h"
#include "lzh/encode/symbol_coder.h"
#include "lzh/encode/window.h"

namespace lzh {

namespace encode_detail {
namespace {

// How often the progress callback hears from us.
constexpr std::uint32_t kProgressStep = 1 << 20;

// Reports progress in whole steps of kProgressStep input bytes.
class ProgressReporter {
 public:
  ProgressReporter(const EncodeProgress& progress, std::uint64_t total)
      : progress_(progress), total_(total) {}

  void At(std::uint32_t pos) {
    if (!progress_ || pos < next_) return;
    next_ = pos + kProgressStep;
    progress_(pos - static_cast<std::uint32_t>(kRingFill), total_);
  }
  void Done() {
    if (progress_) progress_(total_, total_);
  }

 private:
  const EncodeProgress& progress_;
  std::uint64_t total_;
  std::uint32_t next_ = 0;
};

// ---- Default: lazy matching weighed by bit costs ------------------------

// Chain lengths of the default parser: the first search at a position, and
// the second look one position on.
constexpr int kLazyChain = 96;
constexpr int kLazyChainNext = 48;
// A match at least this long is taken without looking one position on.
constexpr int kLazyGoodEnough = 48;
// Symbols between two refreshes of the code lengths.
constexpr int kRefreshEvery = 1024;

class LazyParser {
 public:
  LazyParser(Window& window, SymbolCoder& coder, ProgressReporter& progress)
      : w_(window), coder_(coder), progress_(progress) {}

  void Run() {
    std::uint32_t cur = kRingFill;
    const std::uint32_t end = w_.end();
    if (cur >= end) return;
    Prepare(cur);
    Choice m = Find(cur, kLazyChain);
    while (cur < end) {
      if (m.savings <= 0) {
        Literal(cur);
        ++cur;
        if (cur >= end) break;
        Prepare(cur);
        m = Find(cur, kLazyChain);
        continue;
      }
      if (m.match.length < kLazyGoodEnough && cur + 1 < end) {
        Prepare(cur + 1);
        const Choice next = Find(cur + 1, kLazyChainNext);
        if (next.savings > m.savings) {
          Literal(cur);
          ++cur;
          m = next;
          continue;
        }
      }
      SendMatch(cur, m.match);
      cur += static_cast<std::uint32_t>(m.match.length);
      if (cur >= end) break;
      Prepare(cur);
      m = Find(cur, kLazyChain);
    }
  }

 private:
  // A match and the bits it saves over sending its bytes as literals.
  struct Choice {
    Match match;
    int savings;
  };

  void Prepare(std::uint32_t cur) {
    w_.Fill(cur + kSearchAhead, cur);
    finder_.InsertUpTo(cur);
  }

  // The match at `cur` that saves the most bits: any length up to the
  // longest, each from the nearest place that has it.
  Choice Find(std::uint32_t cur, int chain) {
    Choice best{Match{0, 0}, 0};
    const int found = finder_.Matches(cur, w_.MaxLengthAt(cur), chain, found_);
    if (found == 0) return best;
    const std::uint16_t* const cost = coder_.costs();
    const std::uint8_t* const bytes = w_.At(cur);
    int literal_cost = cost[bytes[0]] + cost[bytes[1]];
    int length = kMinMatch - 1;
    for (int k = 0; k < found; ++k) {
      const Match& m = found_[k];
      const int position_cost = PositionCost(m.distance - 1);
      while (length < m.length) {
        literal_cost += cost[bytes[length]];
        ++length;
        const int savings = literal_cost - cost[MatchSymbol(length)] - position_cost;
        if (savings >= best.savings) best = Choice{Match{length, m.distance}, savings};
      }
    }
    return best;
  }

  void Literal(std::uint32_t cur) {
    coder_.PutLiteral(w_.Byte(cur));
    Counted(cur);
  }

  void SendMatch(std::uint32_t cur, const Match& m) {
    coder_.PutMatch(m.length, m.distance);
    Counted(cur);
  }

  void Counted(std::uint32_t cur) {
    if (++symbols_ >= kRefreshEvery) {
      symbols_ = 0;
      coder_.RefreshCosts();
      progress_.At(cur);
    }
  }

  Window& w_;
  HashChains finder_{w_};
  SymbolCoder& coder_;
  ProgressReporter& progress_;
  int symbols_ = 0;
  Match found_[F];
};

// ---- Best: block-wise optimal parsing -----------------------------------

constexpr std::uint32_t kBlock = 16384;
// Matches kept per position: at most one per length.
constexpr int kMaxMatchesPerPosition = F - kMinMatch + 1;

// Tree nodes visited per position: in effect, as deep as the window allows.
// Cutting the depth to 16, or not searching inside long matches, would make
// it up to twice as fast for 0.1-0.5% in size.
constexpr int kBestDepth = 1024;

class OptimalParser {
 public:
  OptimalParser(Window& window, SymbolCoder& coder, ProgressReporter& progress)
      : w_(window),
        coder_(coder),
        progress_(progress),
        matches_(std::size_t{kBlock} * kMaxMatchesPerPosition),
        first_(kBlock + 1),
        cost_(kBlock + 1),
        step_(kBlock + 1),
        items_(kBlock) {}

  void Run() {
    const std::uint32_t end = w_.end();
    for (std::uint32_t start = kRingFill; start < end;) {
      const std::uint32_t stop = end - start > kBlock ? start + kBlock : end;
      ParseBlock(start, stop);
      progress_.At(stop);
      start = stop;
    }
  }

 private:
  struct Step {
    int length;  // 1 for a literal
    std::uint32_t distance;
  };

  void ParseBlock(std::uint32_t start, std::uint32_t stop) {
    const std::uint32_t size = stop - start;
    w_.Fill(stop + kSearchAhead, start);
    if (start == kRingFill) {
      // The initial spaces are there to be copied from: enter them first.
      for (std::uint32_t pos = 0; pos < start; ++pos)
        finder_.Matches(pos, kBestDepth, matches_.data());
    }

    // Candidates of every position; none reach past the block.
    std::uint32_t used = 0;
    for (std::uint32_t i = 0; i < size; ++i) {
      first_[i] = used;
      int found = finder_.Matches(start + i, kBestDepth, &matches_[used]);
      // Nothing may reach past the block: drop what does, but keep the
      // first such match cut to fit.
      const std::uint32_t room = size - i;
      Match* const here = &matches_[used];
      if (room < static_cast<std::uint32_t>(kMinMatch)) found = 0;
      while (found > 0 && static_cast<std::uint32_t>(here[found - 1].length) > room) {
        if (found == 1 || static_cast<std::uint32_t>(here[found - 2].length) < room) {
          here[found - 1].length = static_cast<int>(room);
          break;
        }
        --found;
      }
      used += static_cast<std::uint32_t>(found);
    }
    first_[size] = used;

    // Cheapest path through the block with the code lengths as they stand.
    coder_.RefreshCosts();
    std::size_t count = Solve(start, size, coder_.costs());

    std::uint32_t pos = start;
    while (count > 0) {
      const Step s = items_[--count];
      if (s.length == 1) {
        coder_.PutLiteral(w_.Byte(pos));
      } else {
        coder_.PutMatch(s.length, s.distance);
      }
      pos += static_cast<std::uint32_t>(s.length);
    }
  }

  // Fills items_ with the cheapest path, last item first; answers its count.
  std::size_t Solve(std::uint32_t start, std::uint32_t size, const std::uint16_t* cost) {
    const std::uint8_t* const bytes = w_.At(start);
    constexpr std::uint32_t kUnreached = 0xFFFFFFFFu;
    cost_[0] = 0;
    for (std::uint32_t i = 1; i <= size; ++i) cost_[i] = kUnreached;
    for (std::uint32_t i = 0; i < size; ++i) {
      const std::uint32_t here = cost_[i];
      const std::uint32_t literal = here + cost[bytes[i]];
      if (literal < cost_[i + 1]) {
        cost_[i + 1] = literal;
        step_[i + 1] = Step{1, 0};
      }
      int shorter = kMinMatch - 1;
      for (std::uint32_t k = first_[i]; k < first_[i + 1]; ++k) {
        const Match& m = matches_[k];
        const std::uint32_t base = here + static_cast<std::uint32_t>(PositionCost(m.distance - 1));
        for (int length = shorter + 1; length <= m.length; ++length) {
          const std::uint32_t c = base + cost[MatchSymbol(length)];
          const std::uint32_t to = i + static_cast<std::uint32_t>(length);
          if (c < cost_[to]) {
            cost_[to] = c;
            step_[to] = Step{length, m.distance};
          }
        }
        shorter = m.length;
      }
    }
    std::size_t count = 0;
    for (std::uint32_t at = size; at > 0;) {
      const Step st = step_[at];
      items_[count++] = st;
      at -= static_cast<std::uint32_t>(st.length);
    }
    return count;
  }

  Window& w_;
  BinaryTree finder_{w_};
  SymbolCoder& coder_;
  ProgressReporter& progress_;
  std::vector<Match> matches_;
  std::vector<std::uint32_t> first_;
  std::vector<std::uint32_t> cost_;
  std::vector<Step> step_;
  std::vector<Step> items_;
};

class MemorySource : public ByteSource {
 public:
  MemorySource(const std::uint8_t* data, std::size_t size) : data_(data), left_(size) {}
  std::size_t Read(std::uint8_t* buffer, std::size_t capacity) override {
    const std::size_t n = capacity < left_ ? capacity : left_;
    if (n > 0) std::memcpy(buffer, data_, n);
    data_ += n;
    left_ -= n;
    return n;
  }

 private:
  const std::uint8_t* data_;
  std::size_t left_;
};

class VectorSink : public ByteSink {
 public:
  explicit VectorSink(std::vector<std::uint8_t>& out) : out_(out) {}
  void Write(const std::uint8_t* data, std::size_t size) override {
    out_.insert(out_.end(), data, data + size);
  }

 private:
  std::vector<std::uint8_t>& out_;
};

}  // namespace
}  // namespace encode_detail

void LzhEncode(ByteSource& in, std::int64_t size, ByteSink& out, const EncodeOptions& options,
               const EncodeProgress& progress) {
  using namespace encode_detail;
  if (size < 0 || size > kMaxEncodeSize) {
    throw std::invalid_argument("LZH encoder: input size " + std::to_string(size) +
                                " is outside 0.." + std::to_string(kMaxEncodeSize));
  }
  auto coder = std::make_unique<SymbolCoder>(out);
  auto window = std::make_unique<Window>(in, static_cast<std::uint32_t>(size));
  ProgressReporter reporter(progress, static_cast<std::uint64_t>(size));
  if (options.best) {
    auto parser = std::make_unique<OptimalParser>(*window, *coder, reporter);
    parser->Run();
  } else {
    LazyParser parser(*window, *coder, reporter);
    parser.Run();
  }
  coder->Finish();
  reporter.Done();
}

std::vector<std::uint8_t> LzhEncodeBuffer(const std::uint8_t* data, std::size_t size,
                                          const EncodeOptions& options) {
  if (size > static_cast<std::uint64_t>(kMaxEncodeSize)) {
    throw std::invalid_argument("LZH encoder: input size " + std::to_string(size) + " is above " +
                                std::to_string(kMaxEncodeSize));
  }
  std::vector<std::uint8_t> result;
  encode_detail::MemorySource source(data, size);
  encode_detail::VectorSink sink(result);
  LzhEncode(source, static_cast<std::int64_t>(size), sink, options);
  return result;
}

}  // namespace lzh
