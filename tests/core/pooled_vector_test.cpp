// Growing a vector with its pages touched on the pool must leave what plain growth leaves: the
// elements already there untouched, every new one value-initialised.
#include "core/graph/pooled_vector.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cstdint>
#include <string>
#include <vector>

namespace lumivale::core {
namespace {

struct Cell {
  std::uint64_t word = 7;
  std::vector<int> list;
};

TEST(PooledVector, GrowthKeepsOldElementsAndValueInitialisesNewOnes) {
  constexpr std::size_t kMany = kPooledGrowthBytes / sizeof(Cell) * 3 + 5;
  // Below and above the pooled size, from empty and from a filled start, and shrinking.
  struct Case {
    std::size_t from, to;
  };
  const std::vector<Case> cases = {{0, 10},    {0, kMany}, {1000, kMany}, {kMany, kMany + 17},
                                   {kMany, 3}, {5, 5}};
  for (const int threads : {1, 8}) {
    tbb::task_arena arena(threads);
    for (const Case& c : cases) {
      std::vector<Cell> v(c.from);
      for (std::size_t i = 0; i < c.from; ++i) v[i] = {i, {static_cast<int>(i % 97)}};
      arena.execute([&] { resize_on_pool(v, c.to); });
      ASSERT_EQ(v.size(), c.to);
      std::size_t wrong = 0;
      for (std::size_t i = 0; i < c.to; ++i) {
        const bool old = i < c.from;
        const bool right = old ? v[i].word == i && v[i].list == std::vector<int>{int(i % 97)}
                               : v[i].word == 7 && v[i].list.empty();
        wrong += right ? 0 : 1;
      }
      EXPECT_EQ(wrong, 0u) << c.from << " -> " << c.to << " on " << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace lumivale::core
