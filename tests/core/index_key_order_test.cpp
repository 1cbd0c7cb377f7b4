// The total order of index keys: transitivity over every mix of kinds, and exact Int/Float
// comparison where rounding would misfile keys.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/graph/index_key.h"
#include "core/graph/index_tree.h"
#include "tests/core/schema_test_util.h"

namespace lumivale::core {
namespace {

using namespace lumivale::core::testing;

double nan_with_sign(bool negative) {
  double n = std::numeric_limits<double>::quiet_NaN();
  return std::copysign(n, negative ? -1.0 : 1.0);
}

std::vector<IndexKey> random_keys(std::size_t n) {
  std::mt19937_64 rng(42);
  const double two53 = 9007199254740992.0;
  const double two63 = 9223372036854775808.0;
  std::vector<IndexKey> keys;
  const std::int64_t kI53 = std::int64_t{1} << 53;
  const std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::vector<std::int64_t> ints = {0,     1,         -1,   kI53 - 1, kI53, kI53 + 1,
                                    -kI53, -kI53 - 1, kMax, kMax - 1, kMin, kMin + 1};
  std::vector<double> floats = {0.0,
                                -0.0,
                                1.0,
                                -1.0,
                                0.5,
                                -0.5,
                                two53,
                                -two53,
                                two53 + 2,
                                two63,
                                -two63,
                                std::nextafter(two63, 0),
                                INFINITY,
                                -INFINITY,
                                nan_with_sign(false),
                                nan_with_sign(true),
                                std::nextafter(-two63, 0)};
  while (keys.size() < n) {
    switch (rng() % 5) {
      case 0:
        // Neighbours of the boundary values, wrapping at the ends on purpose.
        keys.push_back(I(static_cast<std::int64_t>(
            static_cast<std::uint64_t>(ints[rng() % ints.size()]) + rng() % 3 - 1)));
        break;
      case 1:
        keys.push_back(F(floats[rng() % floats.size()]));
        break;
      case 2:
        keys.push_back(B(rng() % 2 == 0));
        break;
      case 3: {
        std::string s;
        for (int i = 0, len = static_cast<int>(rng() % 3); i < len; ++i)
          s.push_back("ab\xff"[rng() % 3]);
        keys.push_back(S(s));
        break;
      }
      default:
        keys.push_back(I(static_cast<std::int64_t>(rng() % 5) - 2));
    }
  }
  return keys;
}

TEST(index_key_order, LessAndEqualAreTransitiveOverEveryTriple) {
  const std::vector<IndexKey> keys = random_keys(200);
  const std::size_t n = keys.size();
  std::vector<std::vector<int>> cmp(n, std::vector<int>(n));
  for (std::size_t a = 0; a < n; ++a) {
    for (std::size_t b = 0; b < n; ++b) {
      const auto c = keys[a] <=> keys[b];
      cmp[a][b] = c < 0 ? -1 : (c > 0 ? 1 : 0);
      ASSERT_EQ(cmp[a][b], -((keys[b] <=> keys[a]) < 0 ? -1 : ((keys[b] <=> keys[a]) > 0 ? 1 : 0)));
    }
  }
  for (std::size_t a = 0; a < n; ++a) {
    for (std::size_t b = 0; b < n; ++b) {
      for (std::size_t c = 0; c < n; ++c) {
        if (cmp[a][b] < 0 && cmp[b][c] < 0) {
          ASSERT_LT(cmp[a][c], 0) << a << " " << b << " " << c;
        }
        if (cmp[a][b] == 0 && cmp[b][c] == 0) {
          ASSERT_EQ(cmp[a][c], 0) << a << " " << b << " " << c;
        }
        if (cmp[a][b] <= 0 && cmp[b][c] <= 0) {
          ASSERT_LE(cmp[a][c], 0) << a << " " << b << " " << c;
        }
      }
    }
  }
}

TEST(index_key_order, FixedPairs) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    IndexKey a, b;
    int expected;
  } cases[] = {
      {B(false), B(true), -1},
      {B(true), I(-1000), -1},
      {F(INFINITY), S(""), -1},
      {I(1), F(1.0), 0},
      {I(0), F(0.0), 0},
      // -0.0 = 0 in queries, so one key.
      {F(-0.0), I(0), 0},
      {F(-0.0), F(0.0), 0},
      {F(-0.0), F(-1e-300), 1},
      {F(INFINITY), F(std::copysign(nan, 1.0)), -1},
      {F(std::copysign(nan, -1.0)), F(-INFINITY), -1},
      {F(std::copysign(nan, -1.0)), I(std::numeric_limits<std::int64_t>::min()), -1},
      {I(std::numeric_limits<std::int64_t>::max()), F(9223372036854775808.0), -1},
      {I((std::int64_t{1} << 53) + 1), F(9007199254740992.0), 1},
      {I(std::numeric_limits<std::int64_t>::min()), F(-9223372036854775808.0), 0},
      {F(0.5), I(1), -1},
      {F(-0.5), I(-1), 1},
      {S("ab"), S("abc"), -1},
      {S("b"), S("abc"), 1},
      {S("\x7f"), S("\x80"), -1},
  };
  for (const Case& c : cases) {
    const auto o = c.a <=> c.b;
    const int got = o < 0 ? -1 : (o > 0 ? 1 : 0);
    EXPECT_EQ(got, c.expected);
  }
}

TEST(index_key_order, SeekBeyondTwoTo53FindsOnlyItsOwnEntry) {
  IndexTree tree;
  const std::int64_t p = std::int64_t{1} << 53;
  tree.insert(I(p), 1);
  tree.insert(I(p + 1), 2);
  tree.insert(F(9007199254740992.0), 3);
  const PostingList* hit = tree.find(I(p + 1));
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(std::vector<std::uint64_t>(hit->begin(), hit->end()), std::vector<std::uint64_t>{2});
  hit = tree.find(I(p));
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(std::vector<std::uint64_t>(hit->begin(), hit->end()),
            (std::vector<std::uint64_t>{1, 3}));
}

TEST(index_key_order, StoreIndexSeekBeyondTwoTo53) {
  GraphStore s;
  s.create_index("i", "L", "v");
  const std::int64_t p = std::int64_t{1} << 53;
  const auto a = s.create_node({"L"}, {{"v", PropertyValue(p)}});
  const auto b = s.create_node({"L"}, {{"v", PropertyValue(p + 1)}});
  const auto c = s.create_node({"L"}, {{"v", PropertyValue(9007199254740992.0)}});
  EXPECT_EQ(s.index_seek("L", "v", I(p + 1)), (IdList{b}));
  EXPECT_EQ(s.index_seek("L", "v", F(9007199254740992.0)), (IdList{a, c}));
}

TEST(index_key_order, ExactIdentitySeparatesKindsAndZeroSigns) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(I(1).same_exact(F(1.0)));
  EXPECT_FALSE(F(0.0).same_exact(F(-0.0)));
  EXPECT_TRUE(F(nan).same_exact(F(nan)));
  EXPECT_EQ(F(nan).exact_hash(), F(nan).exact_hash());
  EXPECT_TRUE(S("x").same_exact(S("x")));
  EXPECT_FALSE(B(true).same_exact(I(1)));
}

}  // namespace
}  // namespace lumivale::core
