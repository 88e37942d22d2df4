// A second, deliberately plain decoder of the LZH bit stream, used by the
// fuzz targets as an oracle for LzhDecode.
//
// It shares no code with lzh/ (not even the tree), reads the stream bit by
// bit from a memory block and works item by item, so that for any input it
// can say exactly what the real decoder must do:
//   - which bytes come out, item after item;
//   - whether an item needs a bit that lies past the end of the input
//     (bits past the end read as 0, as the real decoder's input does);
//   - whether a match would carry the output past the uncompressed size;
//   - how many bytes the decoder has asked for at each point, given its rule
//     of topping up its 16-bit bit buffer one byte at a time while it holds
//     8 bits or fewer, before every single bit and every 8-bit group.
// It stops at the first item for which either holds, before delivering it.
// The ring starts as 4096 spaces, so that even the positions a well-formed
// stream never copies from unwritten have a fixed content.
// Speed does not matter here; obviousness does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The model is the oracle, not the code under test: leaving it without
// coverage instrumentation halves the cost of a run and keeps the fuzzer's
// attention on the decoder.
#if defined(__clang__)
#define FUZZ_MODEL_PLAIN __attribute__((no_sanitize("coverage")))
#else
#define FUZZ_MODEL_PLAIN
#endif

namespace fuzz_model {

struct ModelResult {
  enum class Outcome {
    kComplete,  // exactly the uncompressed size came out
    kStarved,   // an item needed bits past the end of the input
    kOverrun,   // a match would run past the uncompressed size
    kBoth,      // one item did both (which error wins is the decoder's choice)
  };
  Outcome outcome = Outcome::kComplete;
  // The bytes of every item before the one that stopped the decode.
  std::vector<std::uint8_t> output;
  // Bits used by those items.
  std::uint64_t bits_used = 0;
  // Items decoded (without the stopping one) and tree rebuilds seen.
  std::uint64_t items = 0;
  std::uint64_t rebuilds = 0;
  // Bytes asked for: when the decode completed; when the stopping item first
  // used a bit past the end; after the stopping item's symbol; after the
  // whole stopping item.
  std::uint64_t reads_at_end = 0;
  std::uint64_t reads_at_starvation = 0;
  std::uint64_t reads_after_symbol = 0;
  std::uint64_t reads_after_item = 0;
  // The stopping item ran out of input already within its symbol code.
  bool starved_in_symbol = false;
};

class ModelDecoder {
 public:
  static constexpr int kRing = 4096;
  static constexpr int kLongest = 60;
  static constexpr int kSymbols = 314;
  static constexpr int kNodes = 2 * kSymbols - 1;  // 627
  static constexpr int kRoot = kNodes - 1;         // 626
  static constexpr unsigned kRebuildWeight = 0x8000;

  // The other direction, for seeds: `data` as literals only, each coded as
  // the path from the root to its leaf in the model's tree. A byte repeated
  // soon gets a 1-bit code, so a short stream can carry enough symbols for
  // tree rebuilds.
  FUZZ_MODEL_PLAIN std::vector<std::uint8_t> EncodeLiterals(const std::uint8_t* data,
                                                            std::size_t size) {
    InitTree();
    std::vector<std::uint8_t> out;
    std::uint8_t pending = 0;
    int used = 0;  // bits of `pending` filled, from the top
    for (std::size_t n = 0; n < size; ++n) {
      int path[kNodes];
      int length = 0;
      for (int node = prnt_[kNodes + data[n]]; node != kRoot; node = prnt_[node]) {
        path[length++] = node & 1;
      }
      while (length > 0) {
        pending = static_cast<std::uint8_t>(pending | path[--length] << (7 - used));
        if (++used == 8) {
          out.push_back(pending);
          pending = 0;
          used = 0;
        }
      }
      Count(data[n]);
    }
    if (used > 0) out.push_back(pending);
    return out;
  }

  FUZZ_MODEL_PLAIN ModelResult Decode(const std::uint8_t* data, std::size_t size,
                                      std::int32_t uncompressed) {
    data_ = data;
    size_bits_ = static_cast<std::uint64_t>(size) * 8;
    bit_pos_ = 0;
    reads_ = 0;
    reads_at_starvation_ = 0;
    ModelResult result;
    rebuilds_ = 0;
    InitTree();
    for (std::uint8_t& byte : ring_) byte = 0x20;
    int r = kRing - kLongest;

    const std::int64_t target = uncompressed;
    while (static_cast<std::int64_t>(result.output.size()) < target) {
      const int symbol = ReadSymbol();
      const bool starved_in_symbol = bit_pos_ > size_bits_;
      const std::uint64_t reads_after_symbol = reads_;
      std::uint8_t item[kLongest];
      int length = 1;
      if (symbol < 256) {
        item[0] = static_cast<std::uint8_t>(symbol);
      } else {
        length = symbol - 253;
        const int position = ReadPosition();
        const int source = (r - position - 1) & (kRing - 1);
        // Byte by byte through the ring, so that overlapping copies repeat.
        int w = r;
        for (int k = 0; k < length; ++k) {
          item[k] = ring_[(source + k) & (kRing - 1)];
          ring_[w] = item[k];
          w = (w + 1) & (kRing - 1);
        }
      }
      const bool starved = bit_pos_ > size_bits_;
      const bool overrun = static_cast<std::int64_t>(result.output.size()) + length > target;
      if (starved || overrun) {
        result.outcome = starved && overrun ? ModelResult::Outcome::kBoth
                         : starved          ? ModelResult::Outcome::kStarved
                                            : ModelResult::Outcome::kOverrun;
        result.starved_in_symbol = starved_in_symbol;
        result.reads_at_starvation = reads_at_starvation_;
        result.reads_after_symbol = reads_after_symbol;
        result.reads_after_item = reads_;
        break;
      }
      for (int k = 0; k < length; ++k) {
        result.output.push_back(item[k]);
        if (symbol < 256) ring_[r] = item[k];
        r = (r + 1) & (kRing - 1);
      }
      result.bits_used = bit_pos_;
      ++result.items;
    }
    result.rebuilds = rebuilds_;
    result.reads_at_end = reads_;
    return result;
  }

 private:
  // The decoder's read rule: before taking bits, ask for one more byte while
  // 8 or fewer unused bits are held.
  FUZZ_MODEL_PLAIN void TopUp() {
    while (reads_ * 8 - bit_pos_ <= 8) ++reads_;
  }

  FUZZ_MODEL_PLAIN int TakeBit() {
    int b = 0;
    if (bit_pos_ < size_bits_) {
      const std::uint8_t byte = data_[bit_pos_ / 8];
      b = (byte >> (7 - bit_pos_ % 8)) & 1;
    } else if (reads_at_starvation_ == 0) {
      reads_at_starvation_ = reads_;
    }
    ++bit_pos_;
    return b;
  }

  FUZZ_MODEL_PLAIN int Bit() {
    TopUp();
    return TakeBit();
  }

  // Eight bits taken at once, after a single top-up.
  FUZZ_MODEL_PLAIN int Byte() {
    TopUp();
    int b = 0;
    for (int k = 0; k < 8; ++k) b = b * 2 + TakeBit();
    return b;
  }

  FUZZ_MODEL_PLAIN int ReadSymbol() {
    int node = son_[kRoot];
    while (node < kNodes) node = son_[node + Bit()];
    const int symbol = node - kNodes;
    Count(symbol);
    return symbol;
  }

  // Upper 6 bits: a canonical prefix code of 3 to 8 bits, assigned in
  // increasing order of the value; then the lower 6 bits as they stand. The
  // decoder takes the first 8 bits as one group, then the rest one by one;
  // the code is worked out here bit by bit from that group.
  FUZZ_MODEL_PLAIN int ReadPosition() {
    // Lengths of the codes of u = 0..63: 1 of 3 bits, 3 of 4, 8 of 5,
    // 12 of 6, 24 of 7, 16 of 8.
    static constexpr int kCount[9] = {0, 0, 0, 1, 3, 8, 12, 24, 16};
    int code = 0;
    int first = 0;  // first canonical code of the current length
    int index = 0;  // first value u of the current length
    int length = 0;
    group_ = Byte();
    group_taken_ = 0;
    for (;;) {
      code = code * 2 + NextPositionBit();
      ++length;
      const int count = length <= 8 ? kCount[length] : 0;
      if (code - first < count) break;
      index += count;
      first = (first + count) * 2;
    }
    const int upper = index + (code - first);
    int lower = 0;
    for (int k = 0; k < 6; ++k) lower = lower * 2 + NextPositionBit();
    return upper * 64 + lower;
  }

  // A bit of a position code: from the 8-bit group first, then one by one.
  FUZZ_MODEL_PLAIN int NextPositionBit() {
    return group_taken_ < 8 ? (group_ >> (7 - group_taken_++)) & 1 : Bit();
  }

  FUZZ_MODEL_PLAIN void InitTree() {
    for (int s = 0; s < kSymbols; ++s) {
      freq_[s] = 1;
      son_[s] = kNodes + s;
      prnt_[kNodes + s] = s;
    }
    for (int n = kSymbols; n < kNodes; ++n) {
      const int i = 2 * (n - kSymbols);
      freq_[n] = freq_[i] + freq_[i + 1];
      son_[n] = i;
      prnt_[i] = prnt_[i + 1] = n;
    }
    freq_[kNodes] = 0xFFFF;
    prnt_[kRoot] = 0;
  }

  FUZZ_MODEL_PLAIN void Rebuild() {
    ++rebuilds_;
    int j = 0;
    for (int i = 0; i < kNodes; ++i) {
      if (son_[i] >= kNodes) {
        freq_[j] = (freq_[i] + 1) / 2;
        son_[j] = son_[i];
        ++j;
      }
    }
    for (int n = kSymbols; n < kNodes; ++n) {
      const int i = 2 * (n - kSymbols);
      const unsigned f = freq_[i] + freq_[i + 1];
      int k = n - 1;
      while (f < freq_[k]) --k;
      ++k;
      for (int m = n; m > k; --m) {
        freq_[m] = freq_[m - 1];
        son_[m] = son_[m - 1];
      }
      freq_[k] = f;
      son_[k] = i;
    }
    for (int n = 0; n < kNodes; ++n) {
      const int k = son_[n];
      prnt_[k] = n;
      if (k < kNodes) prnt_[k + 1] = n;
    }
  }

  FUZZ_MODEL_PLAIN void Count(int symbol) {
    if (freq_[kRoot] == kRebuildWeight) Rebuild();
    int c = prnt_[kNodes + symbol];
    do {
      const unsigned k = ++freq_[c];
      if (k > freq_[c + 1]) {
        int l = c + 1;
        while (freq_[l + 1] < k) ++l;
        freq_[c] = freq_[l];
        freq_[l] = k;
        const int i = son_[c];
        prnt_[i] = l;
        if (i < kNodes) prnt_[i + 1] = l;
        const int j = son_[l];
        son_[l] = i;
        prnt_[j] = c;
        if (j < kNodes) prnt_[j + 1] = c;
        son_[c] = j;
        c = l;
      }
      c = prnt_[c];
    } while (c != 0);
  }

  const std::uint8_t* data_ = nullptr;
  std::uint64_t size_bits_ = 0;
  std::uint64_t bit_pos_ = 0;
  std::uint64_t rebuilds_ = 0;
  std::uint64_t reads_ = 0;
  std::uint64_t reads_at_starvation_ = 0;
  int group_ = 0;        // the first 8 bits of the position code being read
  int group_taken_ = 0;  // how many of them are used
  unsigned freq_[kNodes + 1] = {};
  int prnt_[kNodes + kSymbols] = {};
  int son_[kNodes] = {};
  std::uint8_t ring_[kRing] = {};
};

}  // namespace fuzz_model
