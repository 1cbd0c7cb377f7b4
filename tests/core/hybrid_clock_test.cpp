#include "core/tx/hybrid_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace lumivale::core {
namespace {

constexpr std::uint64_t kT = 1'700'000'000'000;  // a wall-clock millisecond

TEST(hybrid_clock, PackingKeepsBothParts) {
  const HybridTimestamp ts{kT, 0xABCD};
  EXPECT_EQ(ts.packed(), kT << 16 | 0xABCD);
  EXPECT_EQ(HybridTimestamp::unpack(ts.packed()), ts);
  EXPECT_EQ(bookmark_text(ts), "FB:1700000000000:43981");
  EXPECT_EQ(bookmark_text({0, 0}), "FB:0:0");
}

TEST(hybrid_clock, CounterWithinMillisecondResetsInNext) {
  FakeWallClock wall(kT);
  HybridClock clock(wall);
  EXPECT_EQ(clock.current(), (HybridTimestamp{kT, 0}));
  EXPECT_EQ(clock.tick(), (HybridTimestamp{kT, 1}));
  EXPECT_EQ(clock.tick(), (HybridTimestamp{kT, 2}));
  wall.advance(1);
  EXPECT_EQ(clock.tick(), (HybridTimestamp{kT + 1, 0}));
  EXPECT_EQ(clock.tick(), (HybridTimestamp{kT + 1, 1}));
  wall.advance(250);
  EXPECT_EQ(clock.tick(), (HybridTimestamp{kT + 251, 0}));
  EXPECT_EQ(clock.current(), (HybridTimestamp{kT + 251, 0}));
}

// A wall clock set back keeps the stored millisecond and counts on; 200,000 ticks (past the
// 16-bit counter several times) stay strictly increasing, and the overflow carries into the
// physical part instead of corrupting it.
TEST(hybrid_clock, WallClockSetBackStaysMonotonicAndCarries) {
  FakeWallClock wall(kT);
  HybridClock clock(wall);
  const HybridTimestamp first = clock.tick();
  wall.advance(-1000);
  std::uint64_t last = first.packed();
  for (int i = 0; i < 200'000; ++i) {
    const HybridTimestamp ts = clock.tick();
    ASSERT_GT(ts.packed(), last) << i;
    ASSERT_LE(ts.logical, HybridTimestamp::kLogicalMask);
    ASSERT_EQ(HybridTimestamp::unpack(ts.packed()), ts);
    last = ts.packed();
  }
  EXPECT_EQ(last, first.packed() + 200'000);
  // 200,001 ticks from (kT, 0): three full counters carried.
  EXPECT_EQ(clock.current(), (HybridTimestamp{kT + 3, 200'001 - 3 * 65'536}));

  // Exactly at the carry: (p, 0xFFFF) is followed by (p + 1, 0).
  FakeWallClock still(kT);
  HybridClock carry(still);
  for (int i = 0; i < 65'535; ++i) (void)carry.tick();
  EXPECT_EQ(carry.current(), (HybridTimestamp{kT, 0xFFFF}));
  EXPECT_EQ(carry.tick(), (HybridTimestamp{kT + 1, 0}));
  // The wall clock catching up with the carried value continues the count rather than going back.
  still.set(kT + 1);
  EXPECT_EQ(carry.tick(), (HybridTimestamp{kT + 1, 1}));
}

TEST(hybrid_clock, TimeBeforeEpochReadsZeroAndTicksAreNeverZero) {
  FakeWallClock wall(5);
  wall.advance(-10);
  EXPECT_EQ(wall.now_ms(), 0u);
  HybridClock clock(wall);
  EXPECT_EQ(clock.current().packed(), 0u);
  EXPECT_EQ(clock.tick().packed(), 1u);
  EXPECT_EQ(clock.tick().packed(), 2u);
}

TEST(hybrid_clock, SystemClockFollowsWallTime) {
  HybridClock clock;
  const auto before = static_cast<std::uint64_t>(platform::wall_clock_ms());
  const HybridTimestamp ts = clock.tick();
  const auto after = static_cast<std::uint64_t>(platform::wall_clock_ms());
  EXPECT_GE(ts.physical, before);
  EXPECT_LE(ts.physical, after + 1);  // +1: a counter carry within the same millisecond
}

// Concurrent ticks, with the wall clock jumping forwards and backwards meanwhile: no value is
// handed out twice and every thread sees its own ticks strictly increase.
TEST(hybrid_clock, ConcurrentTicksAreUniqueAndIncreasing) {
  FakeWallClock wall(kT);
  HybridClock clock(wall);
  constexpr int kThreads = 8;
  constexpr int kTicks = 40'000;
  std::vector<std::vector<std::uint64_t>> seen(kThreads);
  std::atomic<bool> stop{false};
  std::thread jumper([&] {
    std::int64_t step = 3;
    while (!stop.load(std::memory_order_relaxed)) {
      wall.advance(step);
      step = -step * 2 % 1000;
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> tickers;
  for (int t = 0; t < kThreads; ++t) {
    tickers.emplace_back([&, t] {
      seen[t].reserve(kTicks);
      for (int i = 0; i < kTicks; ++i) seen[t].push_back(clock.tick().packed());
    });
  }
  for (std::thread& t : tickers) t.join();
  stop = true;
  jumper.join();

  std::vector<std::uint64_t> all;
  for (const auto& values : seen) {
    EXPECT_TRUE(std::adjacent_find(values.begin(), values.end(), std::greater_equal<>()) ==
                values.end());
    all.insert(all.end(), values.begin(), values.end());
  }
  std::sort(all.begin(), all.end());
  EXPECT_TRUE(std::adjacent_find(all.begin(), all.end()) == all.end());
  EXPECT_EQ(all.back(), clock.current().packed());
}

}  // namespace
}  // namespace lumivale::core
