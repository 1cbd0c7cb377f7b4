// The counted steps' table of paths per (node, relationship) against a standard map fed the same
// adds: many keys sharing a node or a relationship, growth past every size, lookups of keys never
// added, iteration and clearing.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <utility>

#include "cypher/operators/counted_expand_walk.h"

namespace lumivale::cypher::operators::counted {
namespace {

TEST(RelCounts, AnswersAsAMapOfTheSameAddsThroughGrowthAndClearing) {
  RelCounts table;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t> oracle;
  std::mt19937_64 rng(7);
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 200'000; ++i) {
      // Few nodes and relationships, so that keys repeat and share either part.
      const std::uint64_t node = rng() % 5'000;
      const std::uint64_t rel = (rng() % 40'000) * 64;
      const std::uint64_t n = rng() % 9;
      table[{node, rel}] += n;
      oracle[{node, rel}] += n;
    }
    ASSERT_EQ(table.size(), oracle.size());
    for (const auto& [key, n] : oracle) {
      const auto it = table.find({key.first, key.second});
      ASSERT_NE(it, table.end());
      EXPECT_EQ(it->second, n);
      EXPECT_EQ(table.count({key.first, key.second}), 1u);
    }
    for (int i = 0; i < 10'000; ++i) {
      const RelKey absent{5'000 + rng() % 1'000, rng() % 40'000};
      EXPECT_EQ(table.find(absent), table.end());
      EXPECT_EQ(table.count(absent), 0u);
    }
    std::size_t seen = 0;
    for (const auto& [key, n] : table) {
      ++seen;
      EXPECT_EQ(oracle.at({key.node, key.rel}), n);
    }
    EXPECT_EQ(seen, oracle.size());
    table.clear();
    oracle.clear();
    EXPECT_TRUE(table.empty());
    EXPECT_EQ(table.begin(), table.end());
    EXPECT_EQ(table.find({1, 64}), table.end());
  }
}

}  // namespace
}  // namespace lumivale::cypher::operators::counted
