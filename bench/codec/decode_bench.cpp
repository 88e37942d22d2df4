// In-memory decode benchmark: compresses one file with the encoder, then
// decodes it several times through LzhDecode (callbacks at run time) and
// LzhDecodeWith over a policy that calls the same callbacks directly (so they
// are inlined), with callbacks that buffer like the file decompressor's, and
// prints the throughput. Then it prints what the adaptive
// tree costs on its own: the stream's symbols are read once, and the same
// sequence of symbols is counted into a fresh tree through Update, with no
// bits to read and no output to make; that time is a floor under any decode
// that keeps this update. Prints figures; checks nothing but that the output
// matches.
//
//   decode_bench FILE [ROUNDS [STREAM_CACHE]]
//
// With STREAM_CACHE, the encoded stream is kept in that file and reused by
// later runs on the same input.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "lzh/encode/lzh_encode.h"
#include "lzh/lzh.h"
#include "lzh/lzh_decode_with.h"
#include "lzh/tree.h"

namespace {

// Input and output of the running decode, handed out and taken one byte per
// call like the file decompressor's buffers do.
const std::uint8_t* in_data = nullptr;
std::size_t in_size = 0;
std::size_t in_pos = 0;
std::uint8_t* out_data = nullptr;
std::size_t out_pos = 0;

// Like the file decompressor's, the one-byte case is a few instructions.
void ReadOne(void* destination, std::uint16_t count, std::uint16_t& delivered) {
  if (count == 1 && in_pos < in_size) {
    *static_cast<std::uint8_t*>(destination) = in_data[in_pos++];
    delivered = 1;
    return;
  }
  if (in_pos + count > in_size) {
    delivered = 0;
    return;
  }
  std::memcpy(destination, in_data + in_pos, count);
  in_pos += count;
  delivered = count;
}

void WriteOne(const void* source, std::uint16_t count, std::uint16_t& written) {
  if (count == 1) {
    out_data[out_pos++] = *static_cast<const std::uint8_t*>(source);
    written = 1;
    return;
  }
  std::memcpy(out_data + out_pos, source, count);
  out_pos += count;
  written = count;
}

// The callbacks as an I/O policy known at compile time; no rooms.
using InlinedIo = lzh::StaticCallbackIo<ReadOne, WriteOne>;

template <class Decode>
double Run(const std::vector<std::uint8_t>& stream, std::vector<std::uint8_t>& out,
           const std::vector<std::uint8_t>& original, Decode decode) {
  in_data = stream.data();
  in_size = stream.size();
  in_pos = 0;
  out_data = out.data();
  out_pos = 0;
  const auto start = std::chrono::steady_clock::now();
  decode(static_cast<std::int32_t>(original.size()));
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (out_pos != original.size() || std::memcmp(out.data(), original.data(), original.size()) != 0) {
    std::fprintf(stderr, "decoded output differs from the input\n");
    std::exit(1);
  }
  return took.count();
}

// The symbols of a stream in the order it codes them, and how they were
// coded: read with a plain walk of the tree, bit by bit.
struct SymbolStats {
  std::vector<std::int16_t> symbols;
  std::uint64_t code_bits = 0;  // tree code bits of all symbols
  std::uint64_t exchanges = 0;  // nodes moved by the updates
};

struct CountExchanges {
  std::uint64_t* count;
  void Exchanged(int, int) { ++*count; }
  void Rebuilt() {}
};

struct TreeStore {
  std::uint16_t freq[lzh::kFreqEntries];
  std::int16_t prnt[lzh::kPrntEntries];
  std::int16_t son[lzh::kSonEntries];
  lzh::TreeTables Tables() { return lzh::TreeTables{freq, prnt, son}; }
};

// The stream as the decoder's bit input takes it, one byte per Read.
struct VectorIo {
  const std::vector<std::uint8_t>& stream;
  std::size_t next = 0;
  bool Read(std::uint8_t& byte) {
    if (next == stream.size()) return false;
    byte = stream[next++];
    return true;
  }
};

SymbolStats ReadSymbols(const std::vector<std::uint8_t>& stream, std::size_t size) {
  SymbolStats stats;
  TreeStore store;
  const lzh::TreeTables tree = store.Tables();
  lzh::StartHuff(tree);
  VectorIo io{stream};
  lzh::decode_detail::BitReader<VectorIo> bits{io};
  CountExchanges observer{&stats.exchanges};
  for (std::size_t out = 0; out < size;) {
    int c = store.son[R];
    while (c < T) {
      c = store.son[c + static_cast<int>(bits.GetBit())];
      ++stats.code_bits;
    }
    const int symbol = c - T;
    lzh::Update(tree, symbol, observer);
    stats.symbols.push_back(static_cast<std::int16_t>(symbol));
    if (symbol < 256) {
      ++out;
    } else {
      bits.GetBits(lzh::d_len[bits.GetByte()] - 2u);
      out += static_cast<std::size_t>(lzh::MatchLength(symbol));
    }
  }
  return stats;
}

// Counts `symbols` into a fresh tree, as a decode does after each symbol.
double CountIntoTree(const std::vector<std::int16_t>& symbols) {
  TreeStore store;
  const lzh::TreeTables tree = store.Tables();
  lzh::StartHuff(tree);
  const auto start = std::chrono::steady_clock::now();
  for (const std::int16_t symbol : symbols) lzh::Update(tree, symbol);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  // Keeps the updates from being optimised away.
  if (store.freq[R] == 0) std::printf("(empty tree)\n");
  return took.count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: decode_bench FILE [ROUNDS]\n");
    return 2;
  }
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  std::ifstream file(argv[1], std::ios::binary);
  const std::vector<std::uint8_t> original((std::istreambuf_iterator<char>(file)),
                                           std::istreambuf_iterator<char>());
  std::vector<std::uint8_t> stream;
  if (argc > 3) {
    std::ifstream cached(argv[3], std::ios::binary);
    stream.assign(std::istreambuf_iterator<char>(cached), std::istreambuf_iterator<char>());
  }
  if (stream.empty()) {
    stream = lzh::LzhEncodeBuffer(original.data(), original.size());
    if (argc > 3) {
      std::ofstream(argv[3], std::ios::binary)
          .write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
    }
  }
  std::vector<std::uint8_t> out(original.size() + 64);
  const double mb = static_cast<double>(original.size()) / 1e6;
  std::printf("input %zu bytes, stream %zu bytes (%.3f)\n", original.size(), stream.size(),
              static_cast<double>(stream.size()) / static_cast<double>(original.size()));
  double best_runtime = 1e30;
  double best_fixed = 1e30;
  for (int i = 0; i < rounds; ++i) {
    const double a = Run(stream, out, original, [](std::int32_t n) { LzhDecode(n, ReadOne, WriteOne); });
    const double b = Run(stream, out, original, [](std::int32_t n) { LzhDecodeWith(n, InlinedIo{}); });
    if (a < best_runtime) best_runtime = a;
    if (b < best_fixed) best_fixed = b;
  }
  std::printf("LzhDecode (callbacks at run time): %.3f s  %.1f MB/s\n", best_runtime, mb / best_runtime);
  std::printf("LzhDecodeWith (callbacks inlined): %.3f s  %.1f MB/s\n", best_fixed, mb / best_fixed);

  const SymbolStats stats = ReadSymbols(stream, original.size());
  const double n = static_cast<double>(stats.symbols.size());
  double best_update = 1e30;
  for (int i = 0; i < rounds; ++i) {
    const double t = CountIntoTree(stats.symbols);
    if (t < best_update) best_update = t;
  }
  std::printf("symbols %zu (%.2f output bytes each), tree code %.2f bits each, %.3f nodes moved each\n",
              stats.symbols.size(), static_cast<double>(original.size()) / n,
              static_cast<double>(stats.code_bits) / n, static_cast<double>(stats.exchanges) / n);
  std::printf("tree update alone (the same symbols through Update, no bits, no output): %.3f s  %.1f ns/symbol\n",
              best_update, best_update / n * 1e9);
  return 0;
}
