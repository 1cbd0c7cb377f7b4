#include "core/tx/writer_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace lumivale::core {
namespace {

using namespace std::chrono_literals;

TEST(writer_lock, HeldOnOneThreadReleasedOnAnother) {
  WriterLock lock;
  WriterLockHolder held = lock.acquire();
  EXPECT_FALSE(lock.try_acquire().holds());
  // An explicit transaction's lock travels with it to the thread that commits.
  std::thread([moved = std::move(held)]() mutable { moved.release(); }).join();
  WriterLockHolder again = lock.try_acquire();
  EXPECT_TRUE(again.holds());
}

TEST(writer_lock, WaitsUntilDeadlineOnly) {
  WriterLock lock;
  WriterLockHolder held = lock.acquire();
  const auto start = WriterLock::Clock::now();
  WriterLockHolder late = lock.acquire_until(start + 30ms);
  EXPECT_FALSE(late.holds());
  EXPECT_GE(WriterLock::Clock::now() - start, 30ms);

  std::atomic<bool> got{false};
  std::thread waiter([&] {
    WriterLockHolder h = lock.acquire_until(WriterLock::Clock::now() + 10s);
    got = h.holds();
  });
  std::this_thread::sleep_for(10ms);
  held = WriterLockHolder();  // assigning an empty holder releases
  waiter.join();
  EXPECT_TRUE(got.load());
  EXPECT_TRUE(lock.try_acquire().holds());
}

}  // namespace
}  // namespace lumivale::core
