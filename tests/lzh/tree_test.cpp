// The shared adaptive tree: its initial shape, the exchange rule, the
// rebuild, and its invariants, checked against plain reference versions of
// Update and Reconst written here from the rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "lzh/tree.h"
#include "lzh/tree_index.h"
#include "stream_builder.h"

namespace lzh_test {
namespace {

std::string CodeText(const OwnTree& tree, int s) {
  std::string text;
  for (int bit : CodeOf(tree, s)) text += static_cast<char>('0' + bit);
  return text;
}

// Checks every invariant the decoder relies on; answers "" or the first
// broken one.
std::string BrokenInvariant(const OwnTree& t) {
  if (t.freq[lzh::T] != 0xFFFF) return "sentinel";
  if (t.prnt[lzh::R] != 0) return "prnt[R]";
  if (t.freq[lzh::R] > lzh::MAX_FREQ) return "root above MAX_FREQ";
  std::vector<int> leaf_seen(lzh::N_CHAR, 0);
  for (int n = 0; n < lzh::T; ++n) {
    const auto un = static_cast<std::size_t>(n);
    if (n + 1 < lzh::T && t.freq[un] > t.freq[un + 1])
      return "weights decrease at " + std::to_string(n);
    const int s = t.son[un];
    if (s >= lzh::T) {
      if (s >= lzh::T + lzh::N_CHAR) return "bad leaf value at " + std::to_string(n);
      if (t.freq[un] < 1) return "leaf of weight 0 at " + std::to_string(n);
      if (t.prnt[static_cast<std::size_t>(s)] != n)
        return "leaf table wrong for node " + std::to_string(n);
      ++leaf_seen[static_cast<std::size_t>(s - lzh::T)];
    } else {
      if (s % 2 != 0) return "first child odd at " + std::to_string(n);
      if (s + 1 >= n) return "child not before its parent at " + std::to_string(n);
      const auto us = static_cast<std::size_t>(s);
      if (t.freq[un] != t.freq[us] + t.freq[us + 1])
        return "weight not the sum at " + std::to_string(n);
      if (t.prnt[us] != n || t.prnt[us + 1] != n) return "prnt wrong below " + std::to_string(n);
    }
  }
  if (t.son[0] < lzh::T) return "node 0 not a leaf";
  for (int seen : leaf_seen) {
    if (seen != 1) return "a symbol without exactly one leaf";
  }
  return "";
}

// Reference rebuild, from the rule: leaves in their order with halved
// weights (rounded up), then each joined pair inserted after every node
// that weighs as much or less; parents linked afresh.
void ReferenceReconst(OwnTree& t) {
  struct Node {
    unsigned weight;
    int son;
  };
  std::vector<Node> nodes;
  for (int i = 0; i < lzh::T; ++i) {
    const auto ui = static_cast<std::size_t>(i);
    if (t.son[ui] >= lzh::T) nodes.push_back({(t.freq[ui] + 1u) / 2u, t.son[ui]});
  }
  for (int i = 0; static_cast<int>(nodes.size()) < lzh::T; i += 2) {
    const auto ui = static_cast<std::size_t>(i);
    const unsigned f = nodes[ui].weight + nodes[ui + 1].weight;
    const auto at = std::upper_bound(nodes.begin(), nodes.end(), f,
                                     [](unsigned w, const Node& n) { return w < n.weight; });
    nodes.insert(at, Node{f, i});
  }
  for (int n = 0; n < lzh::T; ++n) {
    const auto un = static_cast<std::size_t>(n);
    t.freq[un] = static_cast<std::uint16_t>(nodes[un].weight);
    t.son[un] = static_cast<std::int16_t>(nodes[un].son);
  }
  for (int n = 0; n < lzh::T; ++n) {
    const int k = t.son[static_cast<std::size_t>(n)];
    t.prnt[static_cast<std::size_t>(k)] = static_cast<std::int16_t>(n);
    if (k < lzh::T) t.prnt[static_cast<std::size_t>(k + 1)] = static_cast<std::int16_t>(n);
  }
}

// Reference update, from the rule, one step at a time.
void ReferenceUpdate(OwnTree& t, int s) {
  auto& freq = t.freq;
  auto& son = t.son;
  auto& prnt = t.prnt;
  if (freq[lzh::R] == lzh::MAX_FREQ) ReferenceReconst(t);
  auto c = static_cast<std::size_t>(prnt[static_cast<std::size_t>(lzh::T + s)]);
  do {
    const unsigned k = ++freq[c];
    if (k > freq[c + 1]) {
      std::size_t l = c + 1;
      while (freq[l + 1] < k) ++l;
      freq[c] = freq[l];
      freq[l] = static_cast<std::uint16_t>(k);
      const auto i = static_cast<std::size_t>(son[c]);
      prnt[i] = static_cast<std::int16_t>(l);
      if (i < static_cast<std::size_t>(lzh::T)) prnt[i + 1] = static_cast<std::int16_t>(l);
      const auto j = static_cast<std::size_t>(son[l]);
      son[l] = static_cast<std::int16_t>(i);
      prnt[j] = static_cast<std::int16_t>(c);
      if (j < static_cast<std::size_t>(lzh::T)) prnt[j + 1] = static_cast<std::int16_t>(c);
      son[c] = static_cast<std::int16_t>(j);
      c = l;
    }
    c = static_cast<std::size_t>(prnt[c]);
  } while (c != 0);
}

// Symbols skewed like real data: a few very common, many rare.
int SkewedSymbol(Random& random) {
  const unsigned a = random.Below(lzh::N_CHAR);
  const unsigned b = random.Below(lzh::N_CHAR);
  const unsigned c = random.Below(lzh::N_CHAR);
  return static_cast<int>(std::min({a, b, c}));
}

TEST(TreeTest, InitialTreeGivesNineAndEightBitCodes) {
  const OwnTree tree;
  EXPECT_EQ(BrokenInvariant(tree), "");
  EXPECT_EQ(tree.freq[lzh::R], lzh::N_CHAR);
  for (int s = 0; s < lzh::N_CHAR; ++s) {
    EXPECT_EQ(CodeOf(tree, s).size(), s < 116 ? 9u : 8u) << "symbol " << s;
  }
  const struct {
    int symbol;
    const char* code;
  } codes[] = {
      {0, "110001100"}, {65, "111001101"}, {116, "00000000"}, {256, "10001100"}, {313, "11000101"}};
  for (const auto& c : codes) EXPECT_EQ(CodeText(tree, c.symbol), c.code) << "symbol " << c.symbol;
}

// A leaf that outgrows its neighbour changes place with the LAST node of
// its old weight: symbol 0 (node 0, weight 1) goes to node 313, past all
// the other leaves of weight 1, and symbol 313 comes to node 0.
TEST(TreeTest, UpdateExchangesWithTheLastNodeOfTheOldWeight) {
  OwnTree tree;
  lzh::Update(tree.Tables(), 0);
  EXPECT_EQ(tree.son[313], lzh::T + 0);
  EXPECT_EQ(tree.son[0], lzh::T + 313);
  EXPECT_EQ(tree.prnt[lzh::T + 0], 313);
  EXPECT_EQ(tree.prnt[lzh::T + 313], 0);
  EXPECT_EQ(tree.freq[313], 2);
  EXPECT_EQ(tree.freq[lzh::R], lzh::N_CHAR + 1);
  EXPECT_EQ(BrokenInvariant(tree), "");
  // Symbol 0 now sits where symbol 313 was: an 8-bit code.
  EXPECT_EQ(CodeText(tree, 0), "11000101");
}

// The exchange finds the last node of the old weight wherever the run of
// that weight lies and however long it is: short runs, runs that need the
// gallop, runs that end at the root, and nodes near the top of the order,
// where fewer nodes follow than the search looks at at once. Compared with
// a plain scan; every node holds a leaf, c that of symbol 0, all others
// that of symbol 1, which shows where the exchange put the two.
TEST(TreeTest, ExchangeFindsTheEndOfEveryRun) {
  std::vector<int> starts = {0, 1, 2, 100, 300, 500, 590};
  for (int c = 600; c < lzh::R; ++c) starts.push_back(c);
  for (const int c : starts) {
    for (int run = 1; c + run <= lzh::R; ++run) {
      OwnTree t;
      const unsigned k = 40;  // c's weight after its increment
      for (int n = 0; n < lzh::T; ++n) {
        const auto un = static_cast<std::size_t>(n);
        t.freq[un] = static_cast<std::uint16_t>(n < c          ? 1
                                                : n == c       ? k
                                                : n <= c + run ? k - 1
                                                               : k + 7);
        t.son[un] = static_cast<std::int16_t>(lzh::T + (n == c ? 0 : 1));
      }
      t.freq[lzh::T] = 0xFFFF;
      int expected = c + 1;
      while (t.freq[static_cast<std::size_t>(expected) + 1] < k) ++expected;
      ASSERT_EQ(expected, c + run);
      const int l = lzh::tree_detail::SwapWithLastOfOldWeight(t.Tables(), c, k);
      ASSERT_EQ(l, expected) << "c " << c << ", run " << run;
      EXPECT_EQ(t.freq[static_cast<std::size_t>(c)], k - 1);
      EXPECT_EQ(t.freq[static_cast<std::size_t>(l)], k);
      EXPECT_EQ(t.son[static_cast<std::size_t>(l)], lzh::T + 0);
      EXPECT_EQ(t.son[static_cast<std::size_t>(c)], lzh::T + 1);
      EXPECT_EQ(t.prnt[lzh::T + 0], l);
      EXPECT_EQ(t.prnt[lzh::T + 1], c);
    }
  }
}

// The root reaches MAX_FREQ after 32,454 updates; the 32,455th rebuilds
// the tree first. Compared against the reference rebuild.
TEST(TreeTest, FirstRebuildAtThe32455thSymbol) {
  OwnTree tree;
  Random random(21);
  for (int i = 0; i < 32454; ++i) lzh::Update(tree.Tables(), SkewedSymbol(random));
  EXPECT_EQ(tree.freq[lzh::R], lzh::MAX_FREQ);
  unsigned leaf_sum = 0;
  for (int n = 0; n < lzh::T; ++n) {
    if (tree.son[static_cast<std::size_t>(n)] >= lzh::T)
      leaf_sum += tree.freq[static_cast<std::size_t>(n)];
  }
  EXPECT_EQ(leaf_sum, lzh::MAX_FREQ) << "a rebuild came too early";

  // Reconst alone against the reference.
  OwnTree rebuilt = tree;
  lzh::Reconst(rebuilt.Tables());
  OwnTree expected = tree;
  ReferenceReconst(expected);
  EXPECT_TRUE(rebuilt == expected);
  EXPECT_EQ(BrokenInvariant(rebuilt), "");

  // The leaves kept their order and weigh half, rounded up.
  std::vector<std::pair<int, unsigned>> before;
  std::vector<std::pair<int, unsigned>> after;
  for (int n = 0; n < lzh::T; ++n) {
    const auto un = static_cast<std::size_t>(n);
    if (tree.son[un] >= lzh::T) before.emplace_back(tree.son[un], (tree.freq[un] + 1u) / 2u);
    if (rebuilt.son[un] >= lzh::T) after.emplace_back(rebuilt.son[un], rebuilt.freq[un]);
  }
  EXPECT_EQ(before, after);
  // Every internal node stands after every leaf of its own weight.
  for (int n = 0; n < lzh::T; ++n) {
    const auto un = static_cast<std::size_t>(n);
    if (rebuilt.son[un] >= lzh::T) continue;
    for (int m = n + 1; m < lzh::T; ++m) {
      const auto um = static_cast<std::size_t>(m);
      if (rebuilt.son[um] >= lzh::T) {
        ASSERT_GT(rebuilt.freq[um], rebuilt.freq[un]) << n << " " << m;
      }
    }
  }

  // Update of the 32,455th symbol: rebuild, then count.
  const int s = 'e';
  OwnTree reference = tree;
  ReferenceUpdate(reference, s);
  lzh::Update(tree.Tables(), s);
  EXPECT_TRUE(tree == reference);
  EXPECT_LT(tree.freq[lzh::R], lzh::MAX_FREQ / 2 + lzh::N_CHAR);
}

// What the decoder's index should say about `tree`, worked out by walking
// the tree from the root: "" when every entry, depth and code agrees.
std::string IndexMismatch(const OwnTree& tree, const lzh::TreeIndex& index) {
  for (unsigned b = 0; b < 1u << lzh::kIndexBits; ++b) {
    int c = tree.son[lzh::R];
    unsigned length = 0;
    while (c < lzh::T && length < static_cast<unsigned>(lzh::kIndexBits)) {
      const unsigned bit = b >> (lzh::kIndexBits - 1 - static_cast<int>(length)) & 1u;
      ++length;
      const int node = c + static_cast<int>(bit);
      c = tree.son[static_cast<std::size_t>(node)];
      if (c < lzh::T && length == static_cast<unsigned>(lzh::kIndexBits))
        c = node;  // stop at the node
    }
    // The node the bits lead to: the leaf, or the internal node 8 deep.
    const int node = c >= lzh::T ? tree.prnt[static_cast<std::size_t>(c)] : c;
    const unsigned expected = (c >= lzh::T ? lzh::kIndexLeaf : 0u) |
                              length << lzh::kIndexLengthShift | static_cast<unsigned>(node);
    if (index.Entry(b) != expected) return "entry " + std::to_string(b);
  }
  // Depth and code of every node, from the root down.
  std::vector<int> stack = {lzh::R};
  std::vector<int> depth(lzh::T, 0);
  std::vector<std::uint32_t> code(lzh::T, 0);
  while (!stack.empty()) {
    const int q = stack.back();
    stack.pop_back();
    const auto uq = static_cast<std::size_t>(q);
    const int kept = std::min(depth[uq], lzh::kIndexBits + 1);
    if (index.Depth(q) != kept || (kept <= lzh::kIndexBits && index.Code(q) != code[uq])) {
      return "node " + std::to_string(q);
    }
    if (kept <= lzh::kIndexBits) {
      // The way from the root to q's parent: each node's parent is the one
      // before it.
      int ancestor = tree.prnt[uq];
      for (int d = depth[uq] - 2; d >= 0; --d) {
        if (index.Way(q)[d] != ancestor) return "path of node " + std::to_string(q);
        ancestor = tree.prnt[static_cast<std::size_t>(ancestor)];
      }
    }
    const int s = tree.son[uq];
    if (s >= lzh::T) continue;
    for (int k = 0; k < 2; ++k) {
      const auto us = static_cast<std::size_t>(s + k);
      depth[us] = depth[uq] + 1;
      code[us] = code[uq] << 1 | static_cast<std::uint32_t>(k);
      stack.push_back(s + k);
    }
  }
  return "";
}

// Many updates, through several rebuilds: Update and the reference stay
// equal and every invariant holds; the decoder's index, told of every
// exchange and rebuild by Update, stays what the tree says. UpdateAlongPath,
// given the way down to each leaf as the decoder passes it and going on
// along the index's stored ways after an exchange, gives the same tree.
TEST(TreeTest, ManyUpdatesKeepInvariantsAndMatchTheReference) {
  struct Case {
    const char* name;
    std::uint32_t seed;
    bool skewed;
  };
  const Case cases[] = {{"skewed symbols", 1, true}, {"uniform symbols", 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnTree by_update;
    OwnTree indexed;
    OwnTree reference;
    OwnTree along;
    lzh::TreeIndex index(indexed.Tables());
    index.Rebuilt();
    lzh::TreeIndex along_index(along.Tables());
    along_index.Rebuilt();
    ASSERT_EQ(IndexMismatch(indexed, index), "");
    Random random(c.seed);
    std::int16_t path[lzh::kMaxDepth];
    for (int i = 0; i < 150000; ++i) {
      const int s = c.skewed ? SkewedSymbol(random) : static_cast<int>(random.Below(lzh::N_CHAR));
      lzh::Update(by_update.Tables(), s);
      lzh::Update(indexed.Tables(), s, index);
      ReferenceUpdate(reference, s);
      // The nodes below the root down to the leaf of s, the leaf last.
      int depth = 0;
      for (int n = along.prnt[static_cast<std::size_t>(s + lzh::T)]; n != lzh::R;
           n = along.prnt[static_cast<std::size_t>(n)]) {
        ++depth;
      }
      for (int n = along.prnt[static_cast<std::size_t>(s + lzh::T)], d = depth - 1; n != lzh::R;
           n = along.prnt[static_cast<std::size_t>(n)], --d) {
        path[d] = static_cast<std::int16_t>(n);
      }
      lzh::UpdateAlongPath(along.Tables(), s, path[depth - 1], path, depth, along_index);
      if (i % 499 == 0 || i > 149990) {
        ASSERT_TRUE(by_update == reference) << "after update " << i;
        ASSERT_TRUE(indexed == reference) << "after update " << i;
        ASSERT_TRUE(along == reference) << "after update " << i;
        ASSERT_EQ(IndexMismatch(along, along_index), "") << "after update " << i;
        ASSERT_EQ(BrokenInvariant(by_update), "") << "after update " << i;
        ASSERT_EQ(IndexMismatch(indexed, index), "") << "after update " << i;
      }
    }
  }
}

}  // namespace
}  // namespace lzh_test
