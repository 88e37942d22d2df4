// The encoder's side of the code: its own copy of the adaptive tree, kept
// equal to the decoder's by running the shared StartHuff/Update on every
// symbol sent, and the fixed position code.
//
// Besides sending, it answers what things cost in bits right now: the depth
// of each symbol's leaf (refreshed on request, since the tree changes with
// every symbol) and the fixed length of each position code. Costs are kept in
// fractions of a bit so that a finer model could replace the depths; the
// depths, being what is actually paid, did as well as the finer models tried.
// The parsers use these to choose between literals and matches.
#pragma once

#include <cstdint>

#include "lzh/encode/bit_writer.h"
#include "lzh/lzh.h"
#include "lzh/tree.h"

namespace lzh::encode_detail {

// The first symbol of the match lengths: symbol = kFirstMatchSymbol + length.
inline constexpr int kFirstMatchSymbol = 256 - THRESHOLD - 1;  // 253

// The position code: a canonical prefix code for the upper 6 bits u of a
// position, then its lower 6 bits. Lengths by u: 3 for u = 0, 4 for 1-3,
// 5 for 4-11, 6 for 12-23, 7 for 24-47, 8 for 48-63; each code word is the
// previous one plus 1, with 0 bits appended where the length grows.
struct PositionCode {
  std::uint8_t length[64];  // bits of the prefix alone
  std::uint8_t code[64];

  constexpr PositionCode() : length(), code() {
    unsigned value = 0;
    int bits = 3;
    for (int u = 0; u < 64; ++u) {
      const int wanted = u == 0 ? 3 : u < 4 ? 4 : u < 12 ? 5 : u < 24 ? 6 : u < 48 ? 7 : 8;
      if (u > 0) value = (value + 1) << (wanted - bits);
      bits = wanted;
      length[u] = static_cast<std::uint8_t>(bits);
      code[u] = static_cast<std::uint8_t>(value);
    }
  }
};
inline constexpr PositionCode kPositionCode{};

// Costs are counted in 1/16 bits.
inline constexpr int kCostScale = 16;

// Cost of the whole code of position p = distance - 1 (0..4095).
inline int PositionCost(unsigned p) { return (kPositionCode.length[p >> 6] + 6) * kCostScale; }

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
    PutSymbol(kFirstMatchSymbol + length);
    const unsigned p = distance - 1;
    const unsigned u = p >> 6;
    bits_.Put(kPositionCode.code[u], kPositionCode.length[u]);
    bits_.Put(p & 0x3F, 6);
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
