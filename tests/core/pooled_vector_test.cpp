// Growing a vector with its pages touched on the pool must leave what plain growth leaves: the
// elements already there untouched, every new one value-initialised. Clearing one on the pool
// frees every element once.
#include "core/graph/pooled_vector.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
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

// Counts the lists alive, so that a clear that skips or frees one twice shows.
struct Counted {
  static inline std::atomic<std::int64_t> alive{0};
  std::vector<int> list;
  Counted() = default;
  explicit Counted(int n) : list(static_cast<std::size_t>(n), n) { ++alive; }
  Counted(Counted&& other) noexcept : list(std::move(other.list)) {}
  Counted& operator=(Counted&& other) noexcept {
    if (!list.empty()) --alive;
    list = std::move(other.list);
    return *this;
  }
  ~Counted() {
    if (!list.empty()) --alive;
  }
};

TEST(PooledVector, ClearedVectorsFreeEveryElementOnce) {
  // Below and above the pooled count, on one thread and on the pool, by the call and by the
  // guard as the scope ends with an error.
  for (const std::size_t n : {std::size_t{0}, std::size_t{100}, kPooledClearElements * 3 + 7}) {
    for (const int threads : {1, 8}) {
      tbb::task_arena arena(threads);
      std::vector<Counted> v;
      for (std::size_t i = 0; i < n; ++i) v.emplace_back(static_cast<int>(i % 5) + 1);
      ASSERT_EQ(Counted::alive.load(), static_cast<std::int64_t>(n));
      arena.execute([&] { clear_on_pool(v); });
      EXPECT_TRUE(v.empty());
      EXPECT_EQ(Counted::alive.load(), 0) << n << " on " << threads << " threads";
      for (std::size_t i = 0; i < n; ++i) v.emplace_back(2);
      arena.execute([&] {
        try {
          const ClearedOnPool cleared(v);
          throw std::runtime_error("ended");
        } catch (const std::runtime_error&) {
        }
      });
      EXPECT_TRUE(v.empty());
      EXPECT_EQ(Counted::alive.load(), 0) << n << " on " << threads << " threads, unwound";
    }
  }
}

}  // namespace
}  // namespace lumivale::core
