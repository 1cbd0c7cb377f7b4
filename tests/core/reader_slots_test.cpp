#include "core/tx/reader_slots.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace lumivale::core {
namespace {

TEST(reader_slots, SixtyFourClaimsThenNoneUntilOneIsFreed) {
  ReaderSlots slots;
  for (std::size_t i = 0; i < ReaderSlots::kMaxReaders; ++i) {
    const auto slot = slots.claim();
    ASSERT_TRUE(slot.has_value());
    EXPECT_EQ(*slot, i);
    EXPECT_EQ(slots.value(i), ReaderSlots::kProvisional);
    slots.publish(i, 1000 + i);
  }
  EXPECT_EQ(slots.active_readers(), 64u);
  EXPECT_FALSE(slots.claim().has_value());
  EXPECT_EQ(slots.active_readers(), 64u);  // a refused claim changes nothing

  slots.release(5);
  EXPECT_EQ(slots.value(5), 0u);
  EXPECT_EQ(slots.active_readers(), 63u);
  EXPECT_EQ(slots.claim(), std::optional<std::size_t>(5));
}

TEST(reader_slots, WatermarkIsOldestSnapshotOrNow) {
  ReaderSlots slots;
  EXPECT_EQ(slots.watermark(500), 500u);
  const std::size_t a = *slots.claim();
  const std::size_t b = *slots.claim();
  EXPECT_EQ(slots.watermark(500), ReaderSlots::kProvisional) << "a claimed slot keeps everything";
  slots.publish(a, 300);
  slots.publish(b, 200);
  EXPECT_EQ(slots.watermark(500), 200u);
  slots.release(b);
  EXPECT_EQ(slots.watermark(500), 300u);
  EXPECT_EQ(slots.watermark(100), 100u);
}

// Threads claim and release all the time; no slot is ever owned twice and the count matches.
TEST(reader_slots, ConcurrentClaimsNeverShareASlot) {
  ReaderSlots slots;
  std::array<std::atomic<int>, ReaderSlots::kMaxReaders> owners{};
  std::atomic<int> doubled{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20000; ++i) {
        const auto slot = slots.claim();
        if (!slot) continue;
        if (owners[*slot].fetch_add(1) != 0) doubled.fetch_add(1);
        slots.publish(*slot, 10 + t);
        owners[*slot].fetch_sub(1);
        slots.release(*slot);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(doubled.load(), 0);
  EXPECT_EQ(slots.active_readers(), 0u);
  EXPECT_EQ(slots.watermark(7), 7u);
}

// A claimer facing a full table waits for a release instead of failing, and gives up only at its
// deadline; waiting claimers are never left asleep while a slot is free.
TEST(reader_slots, ClaimUntilWaitsForAReleaseAndGivesUpAtItsDeadline) {
  using Clock = ReaderSlots::Clock;
  ReaderSlots slots;
  for (std::size_t i = 0; i < ReaderSlots::kMaxReaders; ++i) ASSERT_TRUE(slots.claim());

  const Clock::time_point start = Clock::now();
  EXPECT_FALSE(slots.claim_until(start + std::chrono::milliseconds(50)).has_value());
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(50));
  EXPECT_FALSE(slots.claim_until(start).has_value()) << "a passed deadline tries once";
  EXPECT_EQ(slots.active_readers(), 64u);

  std::optional<std::size_t> got;
  std::thread waiter([&] { got = slots.claim_until(Clock::now() + std::chrono::seconds(30)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  slots.release(41);
  waiter.join();
  EXPECT_EQ(got, std::optional<std::size_t>(41));

  // More claimers than slots, each holding its slot a moment: every one gets a slot in the end.
  for (std::size_t i = 0; i < ReaderSlots::kMaxReaders; ++i) slots.release(i);
  std::atomic<int> served{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        const auto slot = slots.claim_until(Clock::now() + std::chrono::seconds(30));
        if (!slot) continue;
        served.fetch_add(1);
        slots.release(*slot);
      }
    });
  }
  std::vector<std::size_t> held;
  for (std::size_t i = 0; i < ReaderSlots::kMaxReaders - 2; ++i) held.push_back(*slots.claim());
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(served.load(), 16 * 200);
  for (std::size_t slot : held) slots.release(slot);
  EXPECT_EQ(slots.active_readers(), 0u);
}

}  // namespace
}  // namespace lumivale::core
