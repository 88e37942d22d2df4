// In-memory decode benchmark: decodes one stream (made beforehand with
// `hzl compress`) several times, through LzhDecode (callbacks at run time),
// LzhDecodeWith over the same callbacks known at compile time (inlined), and
// LzhDecodeWith over a policy that also answers rooms, the way the file
// decompressor does; checks that each output equals the original and prints
// the times. Built natively and in the Windows build (32-bit, under Wine),
// and against nothing but the decoder, so that the same source also builds
// against an older decoder: bench/codec/compare.sh runs the two builds in
// turn.
//
//   decode_bench ORIGINAL STREAM [ROUNDS]
//       the times of each round, one line each, then the fastest and the
//       median of each entry
//   decode_bench --only ENTRY ORIGINAL STREAM [ROUNDS]
//       only ENTRY (callbacks, inlined or rooms): for counting instructions
//       (valgrind --tool=callgrind) with nothing else decoded
//   decode_bench --stats ORIGINAL STREAM [ROUNDS]
//       what the stream asks of the tree: symbols, code bits, exchanges and
//       rebuilds, counted here; then, per symbol and as a share of the
//       whole decode of the same stream (timed in turn with them): Update
//       alone on the same symbols (no bits, no output), the update as the
//       decoder makes it (along the recorded ways down, its index kept in
//       step, and without it), the same updates with the node of every
//       level handed over but each level tested by its weights and the
//       index kept in step (no search, no way followed), the stores of the
//       same updates with every decision handed over too (no test), and
//       the floor of any exact update, one count for every weight on each
//       way (nothing compared or exchanged)
//
// STREAM is the LZH bit stream, or a "!HZL" file (its 8-byte header is
// skipped).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "lzh/lzh.h"
#include "lzh/lzh_decode_with.h"
#include "lzh/position_code.h"
#include "lzh/tree.h"
// The timed parts of --stats at the decoder's own optimisation level (the
// Windows build is -Os, the decoder -O2 inside it), so that they run as fast
// as the decoder's own code does.
#if __has_include("lzh/speed.h")
#include "lzh/speed.h"
#else
#define LZH_SPEED_BEGIN
#define LZH_SPEED_END
#endif
#if __has_include("lzh/tree_index.h")
#include "lzh/tree_index.h"
#define DECODE_BENCH_HAS_INDEX 1
#endif

namespace {

// Input and output of the running decode, handed out and taken one byte per
// call like the file decompressor's buffers do.
const std::uint8_t* in_data = nullptr;
std::size_t in_size = 0;
std::size_t in_pos = 0;
std::uint8_t* out_data = nullptr;
std::size_t out_pos = 0;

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
  std::memcpy(out_data + out_pos, source, count);
  out_pos += count;
  written = count;
}

using InlinedIo = lzh::StaticCallbackIo<ReadOne, WriteOne>;

// Rooms straight into the output, as the file decompressor answers them
// while its buffer has space (the output has F spare bytes and more).
struct RoomIo : InlinedIo {
  static std::uint8_t* Room(unsigned) { return out_data + out_pos; }
  static void Wrote(unsigned n) { out_pos += n; }
};

std::vector<std::uint8_t> ReadFile(const char* path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "decode_bench: cannot open %s\n", path);
    std::exit(2);
  }
  file.seekg(0, std::ios::end);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file.tellg()));
  file.seekg(0, std::ios::beg);
  file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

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
  if (out_pos != original.size() ||
      std::memcmp(out.data(), original.data(), original.size()) != 0) {
    std::fprintf(stderr, "decode_bench: decoded output differs from the original\n");
    std::exit(1);
  }
  return took.count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// ---- --stats: the tree's share, counted by this program itself ----

struct TreeStore {
  std::uint16_t freq[lzh::kFreqEntries];
  std::int16_t prnt[lzh::kPrntEntries];
  std::int16_t son[lzh::kSonEntries];
  lzh::TreeTables Tables() { return lzh::TreeTables{freq, prnt, son}; }
};

struct VectorIo {
  const std::vector<std::uint8_t>& stream;
  std::size_t next = 0;
  bool Read(std::uint8_t& byte) {
    if (next == stream.size()) return false;
    byte = stream[next++];
    return true;
  }
  static void Sync() {}
};

struct SymbolStats {
  std::vector<std::int16_t> symbols;
  // The way from the root down to each symbol's leaf in the tree its update
  // found (the root's child first, the leaf last), all symbols one after
  // another; path_ends[i] is where the way of symbol i ends.
  std::vector<std::int16_t> paths;
  std::vector<std::uint32_t> path_ends;
  // Every level each update counted, in order: the node counted and the node
  // its contents went to (the same node when nothing was exchanged);
  // step_ends[i] is where the steps of symbol i end, rebuilt[i] whether its
  // update began with a rebuild.
  std::vector<std::int16_t> steps;
  std::vector<std::uint32_t> step_ends;
  std::vector<std::uint8_t> rebuilt;
  TreeStore last;                // the tree after the last update
  std::uint64_t code_bits = 0;   // tree code bits of all symbols
  std::uint64_t exchanges = 0;   // exchanges the updates made
  std::uint64_t exchanging = 0;  // symbols whose update made one or more
  std::uint64_t rebuilds = 0;
};

// The exchanges an update of s will make, told from the tree before it: a
// node that weighs as much as the node after it is exchanged when counted.
// Walks up as the update does, through a copy that it updates the plain way.
// Records each level it counts in `steps` (see SymbolStats).
std::uint64_t CountExchanges(TreeStore& t, int s, std::vector<std::int16_t>& steps) {
  std::uint64_t n = 0;
  if (t.freq[lzh::R] == lzh::MAX_FREQ) lzh::Reconst(t.Tables());
  int c = t.prnt[lzh::T + s];
  do {
    const unsigned k = ++t.freq[c];
    steps.push_back(static_cast<std::int16_t>(c));
    if (k <= t.freq[c + 1]) steps.push_back(static_cast<std::int16_t>(c));
    if (k > t.freq[c + 1]) {
      ++n;
      int l = c + 1;
      while (t.freq[l + 1] < k) ++l;
      t.freq[c] = t.freq[l];
      t.freq[l] = static_cast<std::uint16_t>(k);
      const int i = t.son[c];
      t.prnt[i] = static_cast<std::int16_t>(l);
      if (i < lzh::T) t.prnt[i + 1] = static_cast<std::int16_t>(l);
      const int j = t.son[l];
      t.son[l] = static_cast<std::int16_t>(i);
      t.prnt[j] = static_cast<std::int16_t>(c);
      if (j < lzh::T) t.prnt[j + 1] = static_cast<std::int16_t>(c);
      t.son[c] = static_cast<std::int16_t>(j);
      steps.push_back(static_cast<std::int16_t>(l));
      c = l;
    }
    c = t.prnt[c];
  } while (c != 0);
  return n;
}

SymbolStats ReadSymbols(const std::vector<std::uint8_t>& stream, std::size_t size) {
  SymbolStats stats;
  TreeStore store;
  lzh::StartHuff(store.Tables());
  VectorIo io{stream};
  lzh::decode_detail::BitReader<VectorIo> bits{io};
  for (std::size_t out = 0; out < size;) {
    int c = store.son[lzh::R];
    while (c < lzh::T) {
      c = store.son[c + static_cast<int>(bits.GetBit())];
      ++stats.code_bits;
    }
    const int symbol = c - lzh::T;
    {
      std::int16_t up[lzh::T];  // more than any depth
      int depth = 0;
      for (int n = store.prnt[c]; n != lzh::R; n = store.prnt[n])
        up[depth++] = static_cast<std::int16_t>(n);
      while (depth > 0) stats.paths.push_back(up[--depth]);
      stats.path_ends.push_back(static_cast<std::uint32_t>(stats.paths.size()));
    }
    stats.rebuilt.push_back(store.freq[lzh::R] == lzh::MAX_FREQ ? 1 : 0);
    if (store.freq[lzh::R] == lzh::MAX_FREQ) ++stats.rebuilds;
    const std::uint64_t e = CountExchanges(store, symbol, stats.steps);
    stats.step_ends.push_back(static_cast<std::uint32_t>(stats.steps.size()));
    stats.exchanges += e;
    stats.exchanging += e != 0 ? 1 : 0;
    stats.symbols.push_back(static_cast<std::int16_t>(symbol));
    if (symbol < 256) {
      ++out;
    } else {
      bits.GetBits(lzh::d_len[bits.GetByte()] - 2u);
      out += static_cast<std::size_t>(lzh::MatchLength(symbol));
    }
  }
  stats.last = store;
  return stats;
}

// The timed parts each stand on their own (not inlined, a variant chosen by
// a template argument, not at run time): inlined into one function, their
// figures moved by up to a quarter with what else was inlined there.
LZH_SPEED_BEGIN
[[gnu::noinline]] double CountIntoTree(const std::vector<std::int16_t>& symbols) {
  TreeStore store;
  const lzh::TreeTables tree = store.Tables();
  lzh::StartHuff(tree);
  const auto start = std::chrono::steady_clock::now();
  for (const std::int16_t symbol : symbols) lzh::Update(tree, symbol);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (store.freq[lzh::R] == 0) std::printf("(empty tree)\n");  // keeps the updates
  return took.count();
}

#ifdef DECODE_BENCH_HAS_INDEX
// UpdateAlongPath over a recorded way down (the leaf last), in the form the
// decoder built against has: the leaf passed beside its ancestors, or (in
// decoders before it) the way with the leaf in it.
template <class... Index>
[[gnu::always_inline]] inline auto UpdateAlong(int, const lzh::TreeTables& tree, int s,
                                               const std::int16_t* path, int depth, Index&... index)
    -> decltype(lzh::UpdateAlongPath(tree, s, path[depth - 1], path, depth, index...)) {
  return lzh::UpdateAlongPath(tree, s, path[depth - 1], path, depth, index...);
}
template <class... Index>
[[gnu::always_inline]] inline auto UpdateAlong(long, const lzh::TreeTables& tree, int s,
                                               const std::int16_t* path, int depth, Index&... index)
    -> decltype(lzh::UpdateAlongPath(tree, s, path, depth, index...)) {
  return lzh::UpdateAlongPath(tree, s, path, depth, index...);
}

// The update as the decoder makes it, on its own: along the way the walk
// took (recorded), with the index of the upper levels kept in step.
// With keep_index false, the same without the index (what mending it costs).
template <bool keep_index>
[[gnu::noinline]] double CountAlongPaths(const SymbolStats& stats) {
  TreeStore store;
  const lzh::TreeTables tree = store.Tables();
  lzh::StartHuff(tree);
  lzh::TreeIndex index(tree);
  index.Rebuilt();
  const auto start = std::chrono::steady_clock::now();
  std::uint32_t from = 0;
  for (std::size_t i = 0; i < stats.symbols.size(); ++i) {
    const std::uint32_t to = stats.path_ends[i];
    const std::int16_t* const path = stats.paths.data() + from;
    const int depth = static_cast<int>(to - from);
    if constexpr (keep_index) {
      UpdateAlong(0, tree, stats.symbols[i], path, depth, index);
    } else {
      UpdateAlong(0, tree, stats.symbols[i], path, depth);
    }
    from = to;
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (store.freq[lzh::R] == 0 || index.Entry(0) == 0)
    std::printf("(empty tree)\n");  // keeps the updates
  return took.count();
}
#endif

// What no exact update can do without: one more for the weight of every node
// on each symbol's way, nothing compared, nothing exchanged, no rebuild (the
// weights come out wrong; only the time counts).
[[gnu::noinline]] double CountWeightsOnly(const SymbolStats& stats) {
  std::vector<std::uint16_t> freq(lzh::T + 1, 0);
  const auto start = std::chrono::steady_clock::now();
  std::uint32_t from = 0;
  for (std::size_t i = 0; i < stats.symbols.size(); ++i) {
    const std::uint32_t to = stats.path_ends[i];
    for (std::uint32_t k = from; k < to; ++k) ++freq[static_cast<std::size_t>(stats.paths[k])];
    ++freq[lzh::R];
    from = to;
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::uint32_t sum = 0;
  for (const std::uint16_t f : freq) sum += f;
  if (sum == 0) std::printf("(no weights)\n");  // keeps the counts
  return took.count();
}

// Node c was counted up to weight w and is exchanged with node l: the
// stores an update makes for it (as SwapWithLastOfOldWeight does after its
// search).
[[gnu::always_inline]] inline void ExchangeContents(const lzh::TreeTables& t, int c, int l,
                                                    unsigned w) {
  t.freq[c] = t.freq[l];
  t.freq[l] = static_cast<std::uint16_t>(w);
  const int a = t.son[c];
  const int b = t.son[l];
  t.son[l] = static_cast<std::int16_t>(a);
  t.son[c] = static_cast<std::int16_t>(b);
  t.prnt[a] = static_cast<std::int16_t>(l);
  t.prnt[a + (a < lzh::T ? 1 : 0)] = static_cast<std::int16_t>(l);
  t.prnt[b] = static_cast<std::int16_t>(c);
  t.prnt[b + (b < lzh::T ? 1 : 0)] = static_cast<std::int16_t>(c);
}

bool SameTree(const TreeStore& a, const TreeStore& b) {
  return std::memcmp(a.freq, b.freq, sizeof a.freq) == 0 &&
         std::memcmp(a.son, b.son, sizeof a.son) == 0;
}

// The same tree as the updates make, with every decision known beforehand:
// each recorded level counted, its contents exchanged with the recorded
// node where one was, and the rebuilds where they came. No node is looked
// for, no weight compared, no way followed; what is left is the stores any
// update of these tables makes, and one branch per level on the recorded
// decision, as hard to foresee as the decoder's own test. (Exchanging every
// level's contents with itself where nothing moves, with no branch at all,
// is slower: 25 against 16.5 ns per symbol on DLLs.) Answers the time, or a
// negative one when the tree came out different (then it is no floor).
[[gnu::noinline]] double ReplayDecisions(const SymbolStats& stats, const TreeStore& expected) {
  TreeStore store;
  const lzh::TreeTables tree = store.Tables();
  lzh::StartHuff(tree);
  std::uint16_t* const freq = store.freq;
  const auto start = std::chrono::steady_clock::now();
  std::uint32_t from = 0;
  for (std::size_t i = 0; i < stats.step_ends.size(); ++i) {
    if (stats.rebuilt[i] != 0) [[unlikely]]
      lzh::Reconst(tree);
    const std::uint32_t to = stats.step_ends[i];
    for (std::uint32_t k = from; k < to; k += 2) {
      const int c = stats.steps[k];
      const int l = stats.steps[k + 1];
      const auto w = static_cast<std::uint16_t>(freq[c] + 1);
      if (l == c) {
        freq[c] = w;
        continue;
      }
      ExchangeContents(tree, c, l, w);
    }
    from = to;
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!SameTree(store, expected)) return -1;
  return took.count();
}

#ifdef DECODE_BENCH_HAS_INDEX
// Between the decoder's update and the stores with every decision known:
// the node of every level handed over (no way followed, no run's end looked
// for), but whether it is exchanged told by its weights, as the update tells
// it, and the index kept in step. What is left is what any exact update that
// keeps these tables and this index makes: the counts, the test at every
// level, the exchanges' stores and the index's mending (with keep_index
// false, the same without the index). Answers the time, or a negative one
// when the tree came out different.
template <bool keep_index>
[[gnu::noinline]] double ReplayWithTests(const SymbolStats& stats, const TreeStore& expected) {
  TreeStore store;
  const lzh::TreeTables tree = store.Tables();
  lzh::StartHuff(tree);
  lzh::TreeIndex index(tree);
  index.Rebuilt();
  std::uint16_t* const freq = store.freq;
  const auto start = std::chrono::steady_clock::now();
  std::uint32_t from = 0;
  for (std::size_t i = 0; i < stats.step_ends.size(); ++i) {
    if (stats.rebuilt[i] != 0) [[unlikely]] {
      lzh::Reconst(tree);
      if constexpr (keep_index) index.Rebuilt();
    }
    const std::uint32_t to = stats.step_ends[i];
    for (std::uint32_t k = from; k < to; k += 2) {
      const int c = stats.steps[k];
      std::uint16_t* const weight = freq + c;
      const unsigned w = ++*weight;
      if (w <= weight[1]) [[likely]]
        continue;
      const int l = stats.steps[k + 1];
      ExchangeContents(tree, c, l, w);
      if constexpr (keep_index) index.Exchanged(c, l);
    }
    from = to;
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!SameTree(store, expected)) return -1;
  if constexpr (keep_index) {
    // The mended index must be the one the final tree gives.
    lzh::TreeIndex fresh(tree);
    fresh.Rebuilt();
    for (unsigned b = 0; b < 1u << lzh::kIndexBits; ++b) {
      if (index.Entry(b) != fresh.Entry(b)) return -1;
    }
  }
  return took.count();
}
#endif

LZH_SPEED_END

int Stats(const std::vector<std::uint8_t>& original, const std::vector<std::uint8_t>& stream,
          int rounds) {
  const SymbolStats stats = ReadSymbols(stream, original.size());
  const double n = static_cast<double>(stats.symbols.size());
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) times.push_back(CountIntoTree(stats.symbols));
  std::printf("symbols %zu (%.2f output bytes each), tree code %.2f bits each\n",
              stats.symbols.size(), static_cast<double>(original.size()) / n,
              static_cast<double>(stats.code_bits) / n);
  std::printf("exchanges %.3f per symbol, symbols with one or more %.3f, rebuilds %llu\n",
              static_cast<double>(stats.exchanges) / n, static_cast<double>(stats.exchanging) / n,
              static_cast<unsigned long long>(stats.rebuilds));
  // The whole decode of the same stream (rooms, as DecompressFile), and the
  // parts of it, in turn within each round.
  std::vector<std::uint8_t> out(original.size() + lzh::F + 64);
  std::vector<double> whole;
  std::vector<double> along;
  std::vector<double> bare;
  std::vector<double> weights;
  std::vector<double> decided;
  std::vector<double> tested;
  std::vector<double> tested_bare;
  for (int i = 0; i < rounds; ++i) {
    whole.push_back(
        Run(stream, out, original, [](std::int32_t size) { LzhDecodeWith(size, RoomIo{}); }));
#ifdef DECODE_BENCH_HAS_INDEX
    along.push_back(CountAlongPaths<true>(stats));
    bare.push_back(CountAlongPaths<false>(stats));
    tested.push_back(ReplayWithTests<true>(stats, stats.last));
    tested_bare.push_back(ReplayWithTests<false>(stats, stats.last));
    if (tested.back() < 0 || tested_bare.back() < 0) {
      std::fprintf(stderr, "decode_bench: the replayed levels gave another tree\n");
      return 1;
    }
#endif
    weights.push_back(CountWeightsOnly(stats));
    decided.push_back(ReplayDecisions(stats, stats.last));
    if (decided.back() < 0) {
      std::fprintf(stderr, "decode_bench: the replayed decisions gave another tree\n");
      return 1;
    }
  }
  const double decode = Median(whole);
  const auto line = [&](const char* what, const std::vector<double>& t) {
    if (t.empty()) return;
    std::printf(
        "%-58s fastest %5.1f ns/symbol, median %5.1f ns/symbol (%4.1f%% of the decode's median)\n",
        what, *std::min_element(t.begin(), t.end()) / n * 1e9, Median(t) / n * 1e9,
        Median(t) / decode * 100);
  };
  line("whole decode (rooms, as DecompressFile)", whole);
  line("Update alone, through prnt (no index)", times);
  line("update as the decoder makes it (path, index in step)", along);
  line("the same without the index", bare);
  line("the levels known, tested, index in step (no search, way)", tested);
  line("the same without the index", tested_bare);
  line("the tree's stores, every decision known (no search, test)", decided);
  line("weights of the way only (no compare, exchange, rebuild)", weights);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  const bool stats = argc > 1 && std::string(argv[1]) == "--stats";
  if (stats) ++first;
  std::string only;
  if (argc > 2 && std::string(argv[1]) == "--only") {
    only = argv[2];
    first += 2;
  }
  if (argc - first < 2 || argc - first > 3 ||
      !(only.empty() || only == "callbacks" || only == "inlined" || only == "rooms")) {
    std::fprintf(stderr,
                 "usage: decode_bench [--stats | --only callbacks|inlined|rooms] ORIGINAL STREAM "
                 "[ROUNDS]\n");
    return 2;
  }
  const std::vector<std::uint8_t> original = ReadFile(argv[first]);
  std::vector<std::uint8_t> stream = ReadFile(argv[first + 1]);
  if (stream.size() >= 8 && std::memcmp(stream.data(), "!HZL", 4) == 0) {
    stream.erase(stream.begin(), stream.begin() + 8);
  }
  const int rounds = argc - first == 3 ? std::max(1, std::atoi(argv[first + 2])) : 5;
  if (stats) return Stats(original, stream, rounds);

  std::vector<std::uint8_t> out(original.size() + lzh::F + 64);
  const double mb = static_cast<double>(original.size()) / 1e6;
  std::printf("input %zu bytes, stream %zu bytes\n", original.size(), stream.size());
  std::vector<double> times[3];
  const auto all = [&](const char* entry) { return only.empty() || only == entry; };
  for (int i = 0; i < rounds; ++i) {
    const double a = all("callbacks") ? Run(stream, out, original,
                                            [](std::int32_t n) { LzhDecode(n, ReadOne, WriteOne); })
                                      : 0;
    const double b = all("inlined") ? Run(stream, out, original,
                                          [](std::int32_t n) { LzhDecodeWith(n, InlinedIo{}); })
                                    : 0;
    const double c = all("rooms") ? Run(stream, out, original,
                                        [](std::int32_t n) { LzhDecodeWith(n, RoomIo{}); })
                                  : 0;
    times[0].push_back(a);
    times[1].push_back(b);
    times[2].push_back(c);
    std::printf("round %d: callbacks %.6f s  inlined %.6f s  rooms %.6f s\n", i + 1, a, b, c);
  }
  const char* names[3] = {"LzhDecode (callbacks at run time)", "LzhDecodeWith (callbacks inlined)",
                          "LzhDecodeWith (rooms, as DecompressFile)"};
  for (int e = 0; e < 3; ++e) {
    if (!all(names[e] == names[0] ? "callbacks" : names[e] == names[1] ? "inlined" : "rooms"))
      continue;
    const double best = *std::min_element(times[e].begin(), times[e].end());
    const double median = Median(times[e]);
    std::printf("%-42s fastest %.6f s (%.1f MB/s)  median %.6f s (%.1f MB/s)\n", names[e], best,
                mb / best, median, mb / median);
  }
  return 0;
}
