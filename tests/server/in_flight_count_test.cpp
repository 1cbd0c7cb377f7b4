// The count of work in flight that shutdown waits on: many threads counting at once, and a
// waiter that must see the step to zero however the last removal falls against its check.
#include "server/in_flight_count.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace lumivale::server {
namespace {

TEST(InFlightCount, WaitersSeeEveryStepToZeroWhileManyThreadsCount) {
  InFlightCount count;
  // Round after round, one piece of work is held while sixteen threads add and remove their own;
  // the waiter starts before the held piece goes, so its last removal races the waiter's check.
  for (int round = 0; round < 200; ++round) {
    count.add();
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) {
      threads.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < 500; ++i) {
          count.add();
          count.remove();
        }
      });
    }
    std::thread waiter([&] { count.wait_for_zero(); });
    go = true;
    for (std::thread& t : threads) t.join();
    count.remove();
    waiter.join();  // a missed step to zero leaves this waiting for good
    EXPECT_TRUE(count.wait_for_zero(std::chrono::milliseconds(0))) << "round " << round;
  }
}

TEST(InFlightCount, ALimitedWaitReportsWorkStillInFlight) {
  InFlightCount count;
  count.add();
  count.add();
  count.remove();
  EXPECT_FALSE(count.wait_for_zero(std::chrono::milliseconds(0)));
  count.remove();
  EXPECT_TRUE(count.wait_for_zero(std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace lumivale::server
