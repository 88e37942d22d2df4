// The encoder's side of the code: its own copy of the adaptive tree, kept
// equal to the decoder's by running the shared StartHuff/Update on every
// symbol sent, and the fixed position code.
//
// Besides sending, it answers what things cost in bits right now: the depth
// of each symbol's leaf (refreshed on request, since the tree changes with
// every symbol) and the fixed length of each position code
// (lzh/position_code.h). Costs are kept in fractions of a bit so that a finer
// model could replace the depths; the depths, being what is actually paid,
// did as well as the finer models tried.
// The parsers use these to choose between literals and matches.
#pragma once

#include <cstdint>

#include "lzh/encode/bit_writer.h"
#include "lzh/lzh.h"
#include "lzh/position_code.h"
#include "lzh/tree.h"

namespace lzh::encode_detail {

// Costs are counted in 1/16 bits.
inline constexpr int kCostScale = 16;

// Cost of the whole code of position p = distance - 1 (0..4095).
inline int PositionCost(unsigned p) { return PositionCodeBits(p) * kCostScale; }

class SymbolCoder {
 public:
  explicit SymbolCoder(ByteSink& sink) : bits_(sink) {
    StartHuff(tables_);
    RefreshCosts();
  }

  // Sends symbol s (0..313) coded by the current tree, then counts it.
  void PutSymbol(int s) {
    std::uint32_t code = 0;
    int count = 0;
    for (int node = prnt_[T + s]; node != R; node = prnt_[node]) {
      code |= static_cast<std::uint32_t>(node & 1) << count;
      ++count;
    }
    // A weight-ordered tree whose root weighs at most MAX_FREQ is far less
    // than 32 levels deep (depth d needs a root weight of a Fibonacci number
    // past d), so the code fits the word.
    bits_.Put(code, count);
    Update(tables_, s);
  }

  void PutLiteral(std::uint8_t byte) { PutSymbol(byte); }

  // A match of `length` (3..60) bytes copied from `distance` (1..4096) back.
  void PutMatch(int length, unsigned distance) {
    PutSymbol(MatchSymbol(length));
    const unsigned p = distance - 1;
    const PositionPrefix prefix = kPositionPrefixes[p >> kPositionLowBits];
    bits_.Put(prefix.code, prefix.length);
    bits_.Put(p & ((1u << kPositionLowBits) - 1), kPositionLowBits);
  }

  void Finish() { bits_.Finish(); }

  // Recomputes costs() from the tree as it stands: one pass from the root
  // down, as every node lies after its children.
  void RefreshCosts() {
    std::uint8_t node_depth[T];
    node_depth[R] = 0;
    for (int n = R; n >= 0; --n) {
      const int child = son_[n];
      if (child >= T) {
        cost_[child - T] = static_cast<std::uint16_t>(node_depth[n] * kCostScale);
      } else {
        const std::uint8_t d = static_cast<std::uint8_t>(node_depth[n] + 1);
        node_depth[child] = d;
        node_depth[child + 1] = d;
      }
    }
  }

  // Code length of each symbol (in 1/kCostScale bits) as of the last
  // RefreshCosts: the depth of its leaf.
  const std::uint16_t* costs() const { return cost_; }

 private:
  std::uint16_t freq_[kFreqEntries];
  std::int16_t prnt_[kPrntEntries];
  std::int16_t son_[kSonEntries];
  TreeTables tables_{freq_, prnt_, son_};
  std::uint16_t cost_[N_CHAR];
  BitWriter bits_;
};

}  // namespace lzh::encode_detail
