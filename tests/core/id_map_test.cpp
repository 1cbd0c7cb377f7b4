// The open-addressing id tables against a reference map under a long random mix of inserts,
// overwrites and erases (backward-shift deletion must never lose an entry of a probe run).
#include "core/graph/id_map.h"

#include <gtest/gtest.h>

#include <random>
#include <unordered_map>

namespace lumivale::core {
namespace {

TEST(graph_writes_reads_id_map, MatchesAReferenceMapUnderRandomChanges) {
  IdMap<std::uint64_t> map;
  std::unordered_map<std::uint64_t, std::uint64_t> ref;
  std::mt19937_64 rng(42);
  for (int step = 0; step < 200000; ++step) {
    // A small key range forces long probe runs and many erases inside them.
    const std::uint64_t key = rng() % 2000 * 4096;
    const int op = static_cast<int>(rng() % 3);
    if (op == 0) {
      EXPECT_EQ(map.insert_or_assign(key, step), ref.insert_or_assign(key, step).second);
    } else if (op == 1) {
      EXPECT_EQ(map.erase(key), ref.erase(key) == 1);
    } else {
      const std::uint64_t* v = map.find(key);
      auto it = ref.find(key);
      ASSERT_EQ(v != nullptr, it != ref.end());
      if (v) {
        EXPECT_EQ(*v, it->second);
      }
    }
  }
  EXPECT_EQ(map.size(), ref.size());
  std::size_t seen = 0;
  for (const auto& [k, v] : map) {
    EXPECT_EQ(ref.at(k), v);
    ++seen;
  }
  EXPECT_EQ(seen, ref.size());
  EXPECT_THROW(map.insert_or_assign(~std::uint64_t{0}, 1), std::invalid_argument);
}

TEST(graph_writes_reads_id_map, SetsCompareByMembers) {
  IdSet a{1, 2, 3};
  IdSet b{3, 2, 1};
  EXPECT_EQ(a, b);
  EXPECT_FALSE(a.insert(2));
  EXPECT_TRUE(a.erase(2));
  EXPECT_FALSE(a.erase(2));
  EXPECT_FALSE(a == b);
  EXPECT_EQ(a.size(), 2u);
}

}  // namespace
}  // namespace lumivale::core
