#include "core/tx/reader_slots.h"

#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
}  // namespace lumivale::core
