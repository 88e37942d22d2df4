// The two match finders against the match-list contract (window.h), with
// every position of small inputs compared to a search of every distance:
// the lists are well formed, every match is real and measured exactly, the
// longest match is found, and the hash chains' matches of 4 bytes or more
// are the nearest of their length. Effort is unbounded here, so that what
// is found depends on the finder alone, not on its limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lzh/encode/binary_tree.h"
#include "lzh/encode/hash_chains.h"
#include "lzh/encode/window.h"
#include "lzh/lzh.h"

namespace {

using lzh::kMinMatch;
using lzh::encode_detail::BinaryTree;
using lzh::encode_detail::HashChains;
using lzh::encode_detail::kSearchAhead;
using lzh::encode_detail::Match;
using lzh::encode_detail::Window;
using Bytes = std::vector<std::uint8_t>;

constexpr int kUnbounded = 1 << 30;

class BytesSource : public lzh::ByteSource {
 public:
  explicit BytesSource(const Bytes& bytes) : bytes_(bytes) {}
  std::size_t Read(std::uint8_t* buffer, std::size_t capacity) override {
    const std::size_t n = capacity < bytes_.size() - pos_ ? capacity : bytes_.size() - pos_;
    std::memcpy(buffer, bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  const Bytes& bytes_;
  std::size_t pos_ = 0;
};

// The stream as the ring sees it: the initial spaces, then the input.
Bytes Ring(const Bytes& input) {
  Bytes ring(lzh::kRingFill + input.size(), ' ');
  std::copy(input.begin(), input.end(), ring.begin() + lzh::kRingFill);
  return ring;
}

// Bytes common to positions a and b of `ring`, up to `limit`.
int Common(const Bytes& ring, std::uint32_t a, std::uint32_t b, int limit) {
  int n = 0;
  while (n < limit &&
         ring[a + static_cast<std::uint32_t>(n)] == ring[b + static_cast<std::uint32_t>(n)])
    ++n;
  return n;
}

// Every distance tried, nearest first: the nearest match of each length that
// is longer than every nearer one, in the contract's form.
std::vector<Match> EveryDistance(const Bytes& ring, std::uint32_t cur, int max_length) {
  std::vector<Match> found;
  int best = kMinMatch - 1;
  const std::uint32_t farthest = cur < static_cast<std::uint32_t>(lzh::N) ? cur : lzh::N;
  for (std::uint32_t d = 1; d <= farthest; ++d) {
    const int length = Common(ring, cur, cur - d, max_length);
    if (length > best) {
      best = length;
      found.push_back(Match{length, d});
    }
  }
  return found;
}

// Checks one finder's list at `cur`; `nearest_from` is the shortest length
// for which the finder promises the nearest place of all.
void ExpectContract(const Bytes& ring, std::uint32_t cur, int max_length, const Match* out,
                    int count, int nearest_from) {
  SCOPED_TRACE(testing::Message() << "position " << cur);
  const std::vector<Match> all = EveryDistance(ring, cur, max_length);
  ASSERT_GE(count, 0);
  ASSERT_LE(count, lzh::F);
  for (int k = 0; k < count; ++k) {
    const Match m = out[k];
    ASSERT_GE(m.length, kMinMatch);
    ASSERT_LE(m.length, max_length);
    ASSERT_GE(m.distance, 1u);
    ASSERT_LE(m.distance,
              cur < static_cast<std::uint32_t>(lzh::N) ? cur : static_cast<std::uint32_t>(lzh::N));
    if (k > 0) {
      ASSERT_GT(m.length, out[k - 1].length) << "lengths must grow";
      ASSERT_GT(m.distance, out[k - 1].distance) << "distances must grow";
    }
    // Real and measured exactly, as far as max_length allows.
    ASSERT_EQ(Common(ring, cur, cur - m.distance, max_length), m.length)
        << "distance " << m.distance;
    if (m.length >= nearest_from) {
      std::uint32_t nearest = 0;
      for (const Match& a : all) {
        if (a.length >= m.length) {
          nearest = a.distance;
          break;
        }
      }
      ASSERT_EQ(m.distance, nearest) << "length " << m.length << " has a nearer place";
    }
  }
  // The longest match is found.
  const int longest = all.empty() ? 0 : all.back().length;
  ASSERT_EQ(count == 0 ? 0 : out[count - 1].length, longest);
}

Bytes Inputs(int which) {
  std::uint32_t x = 12345u + static_cast<std::uint32_t>(which);
  auto next = [&x] {
    x = x * 1103515245u + 12345u;
    return x >> 16;
  };
  Bytes data;
  while (data.size() < 9000) {
    switch (which) {
      case 0:  // four letters: matches of every length, many of 3
        data.push_back(static_cast<std::uint8_t>("acgt"[next() % 4]));
        break;
      case 1: {  // words
        static const char* const kWords[] = {"ring ", "match ", "tree ", "chain ", "the ", "of "};
        const std::string w = kWords[next() % 6];
        data.insert(data.end(), w.begin(), w.end());
        break;
      }
      case 2:  // runs between noise, and copies from far back
        if (next() % 3 == 0) {
          data.insert(data.end(), 1 + next() % 70, static_cast<std::uint8_t>(next()));
        } else if (data.size() > 4200 && next() % 2 == 0) {
          const std::size_t from = data.size() - 4090 - next() % 10;
          for (std::size_t k = 0; k < 20; ++k) data.push_back(data[from + k]);
        } else {
          data.push_back(static_cast<std::uint8_t>(next()));
        }
        break;
      default:  // spaces as the ring starts with, then a copy of itself
        if (data.size() < 100) {
          data.push_back(' ');
        } else {
          data.push_back(static_cast<std::uint8_t>(next() % 2 ? ' ' : 'x'));
        }
        break;
    }
  }
  data.resize(9000);
  return data;
}

const char* const kInputNames[] = {"four letters", "words", "runs, noise and far copies", "spaces"};

// Runs `Finder` over each input as the encoder drives it, from position
// `first` on, and checks every list it gives: `search(finder, window, cur,
// out)` answers the count at `cur`, or -1 where the finder is only fed.
template <typename Finder, typename Search>
void ExpectContractAtEveryPosition(std::uint32_t first, int nearest_from, Search search) {
  for (int which = 0; which < 4; ++which) {
    SCOPED_TRACE(kInputNames[which]);
    const Bytes input = Inputs(which);
    const Bytes ring = Ring(input);
    BytesSource source(input);
    Window window(source, static_cast<std::uint32_t>(input.size()));
    Finder finder(window);
    Match out[lzh::F];
    for (std::uint32_t cur = first; cur < window.end(); ++cur) {
      window.Fill(cur + kSearchAhead, cur);
      const int count = search(finder, window, cur, out);
      if (count < 0) continue;
      ExpectContract(ring, cur, window.MaxLengthAt(cur), out, count, nearest_from);
      if (testing::Test::HasFatalFailure()) return;
    }
  }
}

TEST(MatchFinders, HashChainsKeepTheContract) {
  // A place of 3 bytes comes from the latest one with the same hash of 3
  // bytes; when that is another string, a farther one may be found: the
  // nearest place is promised from 4 bytes on.
  ExpectContractAtEveryPosition<HashChains>(
      lzh::kRingFill, 4,
      [](HashChains& chains, const Window& window, std::uint32_t cur, Match* out) {
        chains.InsertUpTo(cur);
        return chains.Matches(cur, window.MaxLengthAt(cur), kUnbounded, out);
      });
}

TEST(MatchFinders, BinaryTreeKeepsTheContract) {
  // No promise of the nearest place; the initial spaces go in first.
  ExpectContractAtEveryPosition<BinaryTree>(
      0, lzh::F + 1, [](BinaryTree& tree, const Window&, std::uint32_t cur, Match* out) {
        const int count = tree.Matches(cur, kUnbounded, out);
        return cur < static_cast<std::uint32_t>(lzh::kRingFill) ? -1 : count;
      });
}

}  // namespace
