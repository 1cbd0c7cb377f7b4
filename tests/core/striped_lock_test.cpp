#include "core/sync/striped_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace lumivale::core {
namespace {

using namespace std::chrono_literals;

// Waits (bounded) until `done` holds; reports whether it did.
template <typename Pred>
bool eventually(Pred done, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(100us);
  }
  return true;
}

// Data that a writer changes in two steps; a reader must never see the steps apart. Plain
// (non-atomic) fields, so ThreadSanitizer also checks that the lock orders the accesses.
struct TwoCounters {
  std::uint64_t first = 0;
  std::uint64_t second = 0;
};

// Readers on their own stripes and readers sharing one stripe (as the parallel workers of one
// read transaction do) against a writer; every read sees both counters equal.
TEST(striped_lock, ReadersNeverSeeHalfWrite) {
  StripedLock lock;
  TwoCounters data;
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> reads{0};
  std::atomic<std::uint64_t> torn{0};

  auto reader = [&](std::size_t stripe) {
    std::uint64_t last = 0;
    while (!stop.load(std::memory_order_relaxed)) {
      StripeReadGuard guard = lock.read(stripe);
      const std::uint64_t a = data.first;
      const std::uint64_t b = data.second;
      if (a != b || a < last) torn.fetch_add(1, std::memory_order_relaxed);
      last = a;
      reads.fetch_add(1, std::memory_order_relaxed);
    }
  };
  std::vector<std::thread> readers;
  for (std::size_t stripe : {0, 1, 17, 63}) readers.emplace_back(reader, stripe);
  for (int i = 0; i < 6; ++i) readers.emplace_back(reader, 9);  // six workers on one stripe

  constexpr int kWrites = 50000;
  for (int i = 0; i < kWrites; ++i) {
    StripeWriteGuard guard = lock.write();
    ++data.first;
    if (i % 8 == 0) std::this_thread::yield();  // widen the window between the two steps
    ++data.second;
  }
  // Let readers finish at least a few rounds after the last write.
  const std::uint64_t seen = reads.load();
  EXPECT_TRUE(eventually([&] { return reads.load() > seen + 100; }));
  stop = true;
  for (std::thread& t : readers) t.join();

  EXPECT_EQ(torn.load(), 0u);
  EXPECT_EQ(data.first, static_cast<std::uint64_t>(kWrites));
  for (std::size_t s = 0; s < kStripeCount; ++s) EXPECT_EQ(lock.stripe_count(s), 0u) << s;
  EXPECT_FALSE(lock.writer_active());
}

// A nested read call (a callback inside a call) enters while a writer waits for the outer call's
// stripe, on the same stripe or another one of the same lock; the writer gets in only after both
// have left.
TEST(striped_lock, NestedReadEntersWhileWriterWaits) {
  for (std::size_t inner_stripe : {std::size_t{3}, std::size_t{40}}) {
    SCOPED_TRACE(inner_stripe);
    StripedLock lock;
    std::atomic<bool> writer_inside{false};
    StripeReadGuard outer = lock.read(3);

    std::thread writer([&] {
      StripeWriteGuard guard = lock.write();
      writer_inside = true;
    });
    ASSERT_TRUE(eventually([&] { return lock.writer_active(); }));

    {
      StripeReadGuard inner = lock.read(inner_stripe);  // must not wait for the writer
      StripeReadGuard deeper = lock.read(inner_stripe);
      EXPECT_TRUE(lock.held_by_this_thread());
      EXPECT_FALSE(writer_inside.load());
    }
    std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(writer_inside.load()) << "writer entered while the outer call was inside";
    outer.release();
    writer.join();
    EXPECT_TRUE(writer_inside.load());
    EXPECT_FALSE(lock.held_by_this_thread());
    EXPECT_EQ(lock.stripe_count(3), 0u);
    EXPECT_EQ(lock.stripe_count(inner_stripe), 0u);
  }
}

// Holding a stripe of one lock gives no pass through another lock's writer section.
TEST(striped_lock, HeldStripeOfOtherLockDoesNotBypassWriter) {
  StripedLock a;
  StripedLock b;
  StripeReadGuard on_a = a.read(5);
  StripeWriteGuard writer_b = b.write();

  std::atomic<bool> entered{false};
  std::thread reader([&] {
    StripeReadGuard again_a = a.read(5);  // other thread, same lock, free: enters
    StripeReadGuard on_b = b.read(5);
    entered = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(entered.load());
  writer_b.release();
  reader.join();
  EXPECT_TRUE(entered.load());

  // The same from the thread that holds the stripe of `a`.
  writer_b = b.write();
  std::atomic<bool> released{false};
  std::thread releaser([&] {
    std::this_thread::sleep_for(20ms);
    released = true;
    writer_b.release();
  });
  {
    StripeReadGuard on_b = b.read(5);
    EXPECT_TRUE(released.load());
  }
  releaser.join();
}

TEST(striped_lock, ArrivingReaderWaitsForWriter) {
  StripedLock lock;
  StripeWriteGuard writer = lock.write();
  std::atomic<bool> entered{false};
  std::thread reader([&] {
    StripeReadGuard guard = lock.read(12);
    entered = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(entered.load());
  EXPECT_EQ(lock.stripe_count(12), 0u) << "a waiting reader backs off its stripe";
  writer.release();
  reader.join();
  EXPECT_TRUE(entered.load());
  EXPECT_EQ(lock.stripe_count(12), 0u);
}

TEST(striped_lock, WriterWaitsForAllReadersInside) {
  StripedLock lock;
  std::vector<std::size_t> stripes = {2, 30, 61};
  std::vector<std::unique_ptr<std::atomic<bool>>> leave;
  std::atomic<int> inside{0};
  std::vector<std::thread> readers;
  for (std::size_t stripe : stripes) {
    leave.push_back(std::make_unique<std::atomic<bool>>(false));
    std::atomic<bool>* my_leave = leave.back().get();
    readers.emplace_back([&, stripe, my_leave] {
      StripeReadGuard guard = lock.read(stripe);
      ++inside;
      while (!my_leave->load()) std::this_thread::sleep_for(100us);
    });
  }
  ASSERT_TRUE(eventually([&] { return inside.load() == 3; }));

  std::atomic<bool> writer_inside{false};
  std::thread writer([&] {
    StripeWriteGuard guard = lock.write();
    writer_inside = true;
  });
  ASSERT_TRUE(eventually([&] { return lock.writer_active(); }));
  for (std::size_t i = 0; i < stripes.size(); ++i) {
    std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(writer_inside.load()) << "after " << i << " readers left";
    *leave[i] = true;
    readers[i].join();
  }
  writer.join();
  EXPECT_TRUE(writer_inside.load());
  EXPECT_FALSE(lock.writer_active());
}

TEST(striped_lock, GuardsReleaseWhenAnErrorUnwinds) {
  StripedLock lock;
  auto failing_read = [&] {
    StripeReadGuard guard = lock.read(7);
    StripeReadGuard nested = lock.read(7);
    throw std::runtime_error("node 1 not found");
  };
  EXPECT_THROW(failing_read(), std::runtime_error);
  EXPECT_EQ(lock.stripe_count(7), 0u);
  EXPECT_FALSE(lock.held_by_this_thread());

  auto failing_write = [&] {
    StripeWriteGuard guard = lock.write();
    throw std::runtime_error("index error");
  };
  EXPECT_THROW(failing_write(), std::runtime_error);
  EXPECT_FALSE(lock.writer_active());
  StripeWriteGuard again = lock.write();  // not left raised
  EXPECT_TRUE(again.holds());
}

TEST(striped_lock, MovedGuardsReleaseOnce) {
  StripedLock lock;
  StripeReadGuard first = lock.read(4);
  StripeReadGuard second = std::move(first);
  EXPECT_FALSE(first.holds());
  EXPECT_TRUE(second.holds());
  EXPECT_EQ(lock.stripe_count(4), 1u);
  StripeReadGuard third;
  third = std::move(second);
  third.release();
  third.release();
  EXPECT_EQ(lock.stripe_count(4), 0u);

  StripeWriteGuard w1 = lock.write();
  StripeWriteGuard w2 = std::move(w1);
  w1.release();
  EXPECT_TRUE(lock.writer_active());
  w2 = StripeWriteGuard();
  EXPECT_FALSE(lock.writer_active());
}

// A thread holding its stripe across many read calls (as a result stream does across its rows)
// against a writer: the nested calls leave the stripe alone, every read sees both counters
// equal, and give_way between calls lets every write through.
TEST(striped_lock, HoldGivesWayToWritersBetweenCalls) {
  StripedLock lock;
  TwoCounters data;
  constexpr std::uint64_t kWrites = 2000;
  std::atomic<std::uint64_t> torn{0};
  std::atomic<bool> writes_done{false};

  std::thread holder([&] {
    const StripeReadGuard held = lock.hold(6);
    std::uint64_t last = 0;
    while (!writes_done.load()) {
      {
        StripeReadGuard call = lock.read(6);
        if (lock.stripe_count(6) != 1) torn.fetch_add(1);
        const std::uint64_t a = data.first;
        const std::uint64_t b = data.second;
        if (a != b || a < last) torn.fetch_add(1);
        last = a;
      }
      // Between calls the hold still keeps the writer out.
      if (data.first != data.second) torn.fetch_add(1);
      lock.give_way();
    }
  });
  std::thread writer([&] {
    for (std::uint64_t i = 0; i < kWrites; ++i) {
      StripeWriteGuard guard = lock.write();
      ++data.first;
      ++data.second;
    }
    writes_done = true;
  });
  writer.join();
  holder.join();
  EXPECT_EQ(torn.load(), 0u);
  EXPECT_EQ(data.first, kWrites);
  EXPECT_EQ(lock.stripe_count(6), 0u);
}

// The holder waits for another thread whose read waits for a writer that waits for the holder's
// stripe: inside a ReadHoldPause all three finish. After the pause the holder is back in its
// stripe, having waited for a writer section open at its end; a pause inside a read call leaves
// that call's stripe entered.
TEST(striped_lock, PauseLetsAWaitedForReaderAndTheWriterThrough) {
  StripedLock lock;
  const StripeReadGuard held = lock.hold(3);
  std::thread writer([&] { StripeWriteGuard guard = lock.write(); });
  ASSERT_TRUE(eventually([&] { return lock.writer_active(); }));
  std::atomic<bool> read_done{false};
  std::thread other([&] {
    StripeReadGuard guard = lock.read(3);  // waits for the writer
    read_done = true;
  });
  {
    ReadHoldPause pause;
    EXPECT_FALSE(lock.held_by_this_thread());
    other.join();
    writer.join();
  }
  EXPECT_TRUE(read_done.load());
  EXPECT_TRUE(lock.held_by_this_thread());
  EXPECT_EQ(lock.stripe_count(3), 1u);

  std::atomic<bool> released{false};
  {
    ReadHoldPause pause;
    writer = std::thread([&] {
      StripeWriteGuard guard = lock.write();
      std::this_thread::sleep_for(20ms);
      released = true;
    });
    ASSERT_TRUE(eventually([&] { return lock.writer_active(); }));
  }
  EXPECT_TRUE(released.load()) << "the holder came back while the writer section was open";
  writer.join();

  {
    StripeReadGuard call = lock.read(3);
    ReadHoldPause pause;
    EXPECT_TRUE(lock.held_by_this_thread());
    EXPECT_EQ(lock.stripe_count(3), 1u);
  }
  EXPECT_EQ(lock.stripe_count(3), 1u);
}

TEST(striped_lock, ThreadStripeIsStablePerThreadAndInRange) {
  const std::size_t mine = this_thread_stripe();
  EXPECT_EQ(this_thread_stripe(), mine);
  EXPECT_LT(mine, kStripeCount);
  std::size_t other = kStripeCount;
  std::thread([&] { other = this_thread_stripe(); }).join();
  EXPECT_LT(other, kStripeCount);
  EXPECT_NE(other, mine);
}

TEST(striped_lock_DeathTest, MisuseEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  StripedLock lock;
  EXPECT_DEATH((void)lock.read(64), "stripe index out of range");
  EXPECT_DEATH(
      {
        StripeReadGuard guard = lock.read(1);
        StripeWriteGuard writer = lock.write();
      },
      "inside a read call on the same lock");
}

}  // namespace
}  // namespace lumivale::core
