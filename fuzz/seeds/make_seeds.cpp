// Writes the seed corpora of the fuzz targets, made from encoder output of a
// few generated inputs, so that no corpus needs to be committed.
//
//   fuzz_make_seeds DIR
//
// creates DIR/lzh_decode, DIR/decompress_file and DIR/encode_roundtrip, each
// with inputs in the layout its target expects (see the target's header):
//   - the inputs: empty, one letter, short repeats, 60 spaces (a match out of
//     the ring's initial spaces), text, a byte ramp, zeros, a block repeated
//     at distance 4096, longer text, and random bytes long enough that the
//     tree is rebuilt (more than 32,454 symbols);
//   - for the decoder: each stream with its exact size, cut short, with the
//     size too small (a last match runs past it), a few hand-made streams,
//     a short literal-only stream that goes through a tree rebuild, and
//     errors raised by the callbacks;
//   - for the file decompressor: whole "!HZL" files, with each kind of host
//     fault, and the short, wrong and empty headers;
//   - for the round trip: each input in default mode, some in best mode.
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "compress/hzl_format.h"
#include "fuzz/common/fuzz_check.h"
#include "fuzz/common/model_decoder.h"
#include "lzh/encode/lzh_encode.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes FromText(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::uint32_t g_random = 12345;
std::uint32_t NextRandom() {
  g_random = g_random * 1103515245u + 12345u;
  return g_random >> 16;
}

// Words drawn at random: compressible, but with many distinct symbols.
Bytes RandomText(std::size_t size) {
  static const char* const kWords[] = {
      "the ",       "launcher ", "writes ", "payload ", "files ", "into ", "a ",        "work ",
      "directory ", "and ",      "starts ", "setup.\n", "0x",     "42 ",   "Tarnwick ", "2026 "};
  Bytes out;
  while (out.size() < size) {
    if (NextRandom() % 8 == 0) {
      out.push_back(static_cast<std::uint8_t>(NextRandom()));
    } else {
      const std::string w = kWords[NextRandom() % 16];
      out.insert(out.end(), w.begin(), w.end());
    }
  }
  out.resize(size);
  return out;
}

std::vector<Bytes> Inputs() {
  std::vector<Bytes> inputs;
  inputs.push_back({});
  inputs.push_back(FromText("A"));
  inputs.push_back(FromText("abc"));
  inputs.push_back(FromText("abcabcabc"));
  inputs.push_back(Bytes(60, ' '));
  inputs.push_back(
      FromText("Setup_Tarnwick2026_Win64 Setup_Tarnwick2026_Win64 Setup.exe Setup.ex_"));
  Bytes ramp;
  for (int i = 0; i < 16 * 256; ++i) ramp.push_back(static_cast<std::uint8_t>(i));
  inputs.push_back(ramp);
  inputs.push_back(Bytes(5000, 0));
  Bytes block = RandomText(4096);
  Bytes twice = block;
  twice.insert(twice.end(), block.begin(), block.end());
  inputs.push_back(twice);
  Bytes noise;
  for (int i = 0; i < 34000; ++i) noise.push_back(static_cast<std::uint8_t>(NextRandom()));
  inputs.push_back(noise);
  inputs.push_back(RandomText(20000));
  return inputs;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
      std::fclose(f) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

void MakeDirectory(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

Bytes Le32(std::int64_t value) {
  Bytes b(4);
  fuzz_check::WriteLe32(b.data(), static_cast<std::uint32_t>(value));
  return b;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class Corpus {
 public:
  explicit Corpus(std::string dir) : dir_(std::move(dir)) { MakeDirectory(dir_); }
  void Add(const Bytes& bytes) {
    char name[32];
    std::snprintf(name, sizeof name, "/seed-%03d", count_++);
    WriteFile(dir_ + name, bytes);
  }
  int count() const { return count_; }

 private:
  std::string dir_;
  int count_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string root = argv[1];
  MakeDirectory(root);
  Corpus decode(root + "/lzh_decode");
  Corpus file(root + "/decompress_file");
  Corpus roundtrip(root + "/encode_roundtrip");

  const Bytes no_options = {0, 0};  // the decoder target's option bytes
  // Hand-made streams: "A", "abc", "abcabcabc", 60 spaces, and a match that
  // runs 6 bytes past a size of 5.
  const std::vector<std::pair<Bytes, std::int32_t>> hand_made = {
      {{0xE6, 0x80}, 1},
      {{0xF6, 0xFB, 0xBD, 0xE0}, 3},
      {{0xF6, 0xFB, 0xBD, 0xF1, 0xE0, 0x20}, 9},
      {{0xC5, 0x00, 0x00}, 60},
      {{0xFE, 0xC9, 0x80, 0x00}, 5},
  };
  // Each through both entries (option bit 2).
  for (const auto& [stream, size] : hand_made) {
    decode.Add(Concat({Le32(size), no_options, stream}));
    decode.Add(Concat({Le32(size), {4, 0}, stream}));
  }
  decode.Add(Concat({Le32(0), no_options, {0xE6, 0x80}}));
  decode.Add(Concat({Le32(-1), no_options, {0xE6, 0x80}}));
  decode.Add(Concat({Le32(2147483647), no_options, {0xE6, 0x80}}));

  // Literals only, 36,000 times the same byte: about 4.6 KB of stream that
  // takes the tree through a rebuild.
  const Bytes same(36000, 'a');
  const Bytes literals = fuzz_model::ModelDecoder().EncodeLiterals(same.data(), same.size());
  decode.Add(Concat({Le32(static_cast<std::int64_t>(same.size())), no_options, literals}));

  const Bytes magic = Le32(hzl_format::kMagic);
  file.Add(Concat({{0, 0, 0, 0}, magic, Le32(static_cast<std::int64_t>(same.size())), literals}));
  file.Add(Concat({{0, 0, 0, 0}, Bytes(magic.begin(), magic.end() - 1)}));
  file.Add(Concat({{0, 0, 0, 0}, magic, {0x01, 0x00}}));
  file.Add(Concat({{0, 0, 0, 0}, magic, {0x01, 0x00, 0x00}}));
  file.Add(Concat({{0, 0, 0, 0}, Bytes{'M', 'Z', 0x90, 0x00, 0x03, 0x00, 0x00, 0x00}}));
  file.Add(Concat({{0, 0, 0, 0}, magic, Le32(0), {0xE6, 0x80}}));
  file.Add(Concat({{0, 0, 0, 0}, magic, Le32(-5)}));
  file.Add(Concat({{0, 0, 0, 0}, magic, Le32(2147483647), {0xE6, 0x80}}));

  const std::vector<Bytes> inputs = Inputs();
  for (std::size_t n = 0; n < inputs.size(); ++n) {
    const Bytes& input = inputs[n];
    const auto size = static_cast<std::int64_t>(input.size());
    const Bytes stream = lzh::LzhEncodeBuffer(input.data(), input.size());
    decode.Add(Concat({Le32(size), no_options, stream}));
    if (stream.size() > 2) {
      const Bytes cut(stream.begin(),
                      stream.begin() + static_cast<std::ptrdiff_t>(stream.size() / 2));
      decode.Add(Concat({Le32(size), {1, 0}, cut}));
    }
    if (size > 4) decode.Add(Concat({Le32(size - 3), {2, 0}, stream}));
    decode.Add(Concat({Le32(size), {5, 0}, stream}));
    // A read error at call 16, a write error at call 64.
    decode.Add(Concat({Le32(size), {0x08, 3}, stream}));
    decode.Add(Concat({Le32(size), {0x14, 7}, stream}));

    const Bytes hzl = Concat({magic, Le32(size), stream});
    // Fault kinds 0-6 in turn, with parameters that land inside the file.
    const auto fault = static_cast<std::uint8_t>(n % 7);
    const auto where = static_cast<std::uint8_t>(hzl.size() / 2);
    file.Add(Concat({{0, 0, 0, 0}, hzl}));
    file.Add(Concat({{fault, where, 0, 0}, hzl}));
    file.Add(Concat({{static_cast<std::uint8_t>(fault | 8 | 16), where, 0, 0}, hzl}));

    // Chunk seed n, and 15 (the check of a source that ends early) for some.
    roundtrip.Add(Concat({{static_cast<std::uint8_t>((n % 16) << 4)}, input}));
    if (n % 4 == 0) roundtrip.Add(Concat({{0xF0}, input}));
    // Best mode has a high fixed cost per call; a few seeds are enough.
    if (n % 3 == 1 && input.size() <= 8192) roundtrip.Add(Concat({{1}, input}));
  }
  std::printf("seeds: %d lzh_decode, %d decompress_file, %d encode_roundtrip in %s\n",
              decode.count(), file.count(), roundtrip.count(), root.c_str());
  return 0;
}
