// A large stream for a run of the decoder under valgrind memcheck.
//
//   decode_large_stream make STREAM       writes the encoder's stream of the
//                                         generated data (run natively)
//   decode_large_stream decode STREAM     decodes it with LzhDecode from
//                                         memory and compares (run under
//                                         valgrind)
//   decode_large_stream file STREAM DIR   the same through DecompressFile and
//                                         the POSIX host, in DIR (only when
//                                         built with them)
//
// The data (4 MiB) is generated again on each run from a fixed seed, so
// nothing is stored but the stream. It mixes the kinds of content that take
// the decoder down its different paths: word text (short codes, many
// matches), random bytes (long codes, literals, many tree rebuilds), long
// runs (matches at distance 1 that overlap their own output), copies from
// exactly 4096 bytes back (the far end of the ring) and structured binary.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "compress/decompress.h"
#include "lzh/encode/lzh_encode.h"
#include "lzh/lzh.h"
#include "tests/support/hzl_file.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kDataSize = 4u << 20;

std::uint32_t g_seed = 20261218;
std::uint32_t Next() {
  g_seed = g_seed * 1664525u + 1013904223u;
  return g_seed >> 8;
}

Bytes GenerateData() {
  static const char* const kWords[] = {
      "Setup ", "payload ",    "resource ", "Tarnwick ",   "the ",    "of ", "a ", "directory ",
      "file ",  "decompress ", "launcher ", "Windows\r\n", "0x0040 ", "; ",  "{",  "}\n"};
  Bytes data;
  data.reserve(kDataSize + 70000);
  while (data.size() < kDataSize) {
    switch (Next() % 5) {
      case 0: {  // word text
        const std::size_t n = 20000 + Next() % 180000;
        for (std::size_t end = data.size() + n; data.size() < end;) {
          const char* w = kWords[Next() % 16];
          data.insert(data.end(), w, w + std::strlen(w));
        }
        break;
      }
      case 1:  // random bytes
        for (std::size_t n = 1000 + Next() % 50000; n > 0; --n) {
          data.push_back(static_cast<std::uint8_t>(Next()));
        }
        break;
      case 2:  // a long run
        data.insert(data.end(), 1 + Next() % 5000, static_cast<std::uint8_t>(Next()));
        break;
      case 3:  // copies from exactly 4096 back, or from anywhere within the ring
        if (data.size() >= 4096) {
          const std::size_t distance = Next() % 2 == 0 ? 4096 : 1 + Next() % 4096;
          for (std::size_t n = 100 + Next() % 10000; n > 0; --n) {
            data.push_back(data[data.size() - distance]);
          }
        }
        break;
      default:  // structured binary: little records with small fields
        for (std::size_t n = 500 + Next() % 5000; n > 0; --n) {
          const std::uint32_t v = Next() % 300;
          const std::uint8_t record[8] = {static_cast<std::uint8_t>(v),
                                          static_cast<std::uint8_t>(v >> 8),
                                          0,
                                          0,
                                          0x4C,
                                          0x01,
                                          static_cast<std::uint8_t>(n),
                                          0};
          data.insert(data.end(), record, record + 8);
        }
        break;
    }
  }
  data.resize(kDataSize);
  return data;
}

bool ReadFile(const std::string& path, Bytes& out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  std::uint8_t buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
    out.insert(out.end(), buffer, buffer + n);
  return std::fclose(f) == 0;
}

bool WriteFile(const std::string& path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// Reports the first difference; true when equal.
bool Same(const Bytes& got, const Bytes& expected) {
  if (got == expected) return true;
  std::size_t i = 0;
  while (i < got.size() && i < expected.size() && got[i] == expected[i]) ++i;
  std::fprintf(stderr, "output differs at byte %zu (%zu bytes, expected %zu)\n", i, got.size(),
               expected.size());
  return false;
}

const Bytes* g_stream = nullptr;
std::size_t g_next = 0;
std::size_t g_read_calls = 0;
Bytes* g_output = nullptr;

void ReadOne(void* destination, std::uint16_t /*count*/, std::uint16_t& delivered) {
  ++g_read_calls;
  if (g_next < g_stream->size()) {
    *static_cast<std::uint8_t*>(destination) = (*g_stream)[g_next++];
    delivered = 1;
  } else {
    delivered = 0;
  }
}

void WriteOne(const void* source, std::uint16_t count, std::uint16_t& written) {
  const auto* p = static_cast<const std::uint8_t*>(source);
  g_output->insert(g_output->end(), p, p + count);
  written = count;
}

int Make(const std::string& path) {
  const Bytes data = GenerateData();
  const Bytes stream = lzh::LzhEncodeBuffer(data.data(), data.size());
  if (!WriteFile(path, stream)) {
    std::perror(path.c_str());
    return 1;
  }
  std::printf("%zu bytes of data, %zu bytes of stream in %s\n", data.size(), stream.size(),
              path.c_str());
  return 0;
}

int Decode(const std::string& path) {
  Bytes stream;
  if (!ReadFile(path, stream)) {
    std::perror(path.c_str());
    return 1;
  }
  Bytes output;
  output.reserve(kDataSize);
  g_stream = &stream;
  g_output = &output;
  try {
    LzhDecode(static_cast<std::int32_t>(kDataSize), ReadOne, WriteOne);
  } catch (const Exception& e) {
    std::fprintf(stderr, "LzhDecode raised %s: %s\n", e.ClassName(), e.Message().c_str());
    return 1;
  }
  if (!Same(output, GenerateData())) return 1;
  std::printf("decoded %zu bytes from %zu stream bytes in %zu read calls\n", output.size(),
              stream.size(), g_read_calls);
  return 0;
}

int DecodeFile(const std::string& path, const std::string& dir) {
  Bytes stream;
  if (!ReadFile(path, stream)) {
    std::perror(path.c_str());
    return 1;
  }
  const Bytes file = test_support::HzlFile(static_cast<std::int32_t>(kDataSize), stream);
  SourcePath = dir + "/large.hzl";
  TargetPath = dir + "/large.out";
  if (!WriteFile(SourcePath, file)) {
    std::perror(SourcePath.c_str());
    return 1;
  }
  try {
    DecompressFile();
  } catch (const Exception& e) {
    std::fprintf(stderr, "DecompressFile raised %s: %s\n", e.ClassName(), e.Message().c_str());
    return 1;
  }
  Bytes output;
  if (!ReadFile(TargetPath, output) || !Same(output, GenerateData())) return 1;
  std::remove(SourcePath.c_str());
  std::remove(TargetPath.c_str());
  std::printf("decompressed %zu bytes from a file of %zu bytes\n", output.size(), file.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "make" && argc == 3) return Make(argv[2]);
  if (mode == "decode" && argc == 3) return Decode(argv[2]);
  if (mode == "file" && argc == 4) return DecodeFile(argv[2], argv[3]);
  std::fprintf(stderr, "usage: %s make|decode STREAM, or file STREAM DIR\n", argv[0]);
  return 2;
}
