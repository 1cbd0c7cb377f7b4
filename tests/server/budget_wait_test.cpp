// Waiting for room in the request budget: a waiter is woken by the release that makes room, not
// by asking again and again, and a release just before it asks to be woken is not missed.
#include "server/budget_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace lumivale::server {
namespace {

namespace asio = boost::asio;

// Runs wait_for_room to its end on an I/O context of its own: its answer.
template <class Fits, class GiveUp>
std::optional<bool> run_wait(RequestBudget& budget, Fits fits, GiveUp give_up) {
  asio::io_context io;
  std::optional<bool> outcome;
  asio::co_spawn(io, wait_for_room(budget, std::move(fits), std::move(give_up)),
                 [&](std::exception_ptr, bool room) { outcome = room; });
  io.run();
  return outcome;
}

TEST(RequestBudget, WakeUpCallsRunOnceOnTheNextReleaseUnlessForgotten) {
  RequestBudget budget(100, 100);
  ASSERT_TRUE(budget.try_acquire(100));
  int woken = 0;
  int forgotten = 0;
  budget.wake_on_release([&] { ++woken; });
  budget.forget_wake(budget.wake_on_release([&] { ++forgotten; }));
  budget.release(10);
  budget.release(10);
  EXPECT_EQ(woken, 1);
  EXPECT_EQ(forgotten, 0);
  EXPECT_EQ(budget.held(), 80u);
}

// The waiter needs 50 of a budget another owner holds whole; a thread gives 50 back once the
// waiter has tried and failed twice (at once, and after asking to be woken).
TEST(BudgetWait, AWaiterIsWokenByTheReleaseThatMakesRoom) {
  RequestBudget budget(100, 100);
  RequestCharge hog(budget);
  RequestCharge waiter(budget);
  ASSERT_TRUE(hog.grow(100));
  std::atomic<int> tries{0};
  std::thread releaser([&] {
    while (tries.load() < 2) std::this_thread::yield();
    hog.shrink(50);
  });
  const std::optional<bool> outcome = run_wait(
      budget,
      [&] {
        ++tries;
        return waiter.grow(50);
      },
      [] { return false; });
  releaser.join();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(*outcome);
  EXPECT_EQ(waiter.held(), 50u);
  // Tried at once, after asking to be woken, and once woken: no try in between.
  EXPECT_EQ(tries.load(), 3);
}

// Room made between the failed try and the asking: the try after asking finds it, no wait.
TEST(BudgetWait, ARoomMadeJustBeforeTheAskingIsNotMissed) {
  RequestBudget budget(100, 100);
  RequestCharge hog(budget);
  RequestCharge waiter(budget);
  ASSERT_TRUE(hog.grow(100));
  int tries = 0;
  const std::optional<bool> outcome = run_wait(
      budget,
      [&] {
        if (++tries == 1) {
          const bool room = waiter.grow(50);
          hog.shrink(50);  // given back right after the failed try
          return room;
        }
        return waiter.grow(50);
      },
      [] { return false; });
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(*outcome);
  EXPECT_EQ(tries, 2);
}

// An owner that gives up (its connection closed) stops waiting; nothing is charged.
TEST(BudgetWait, AWaiterThatGivesUpLeavesNothingCharged) {
  RequestBudget budget(100, 100);
  RequestCharge hog(budget);
  RequestCharge waiter(budget);
  ASSERT_TRUE(hog.grow(100));
  int asked = 0;
  const std::optional<bool> outcome = run_wait(
      budget, [&] { return waiter.grow(50); }, [&] { return ++asked > 1; });
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(*outcome);
  EXPECT_EQ(waiter.held(), 0u);
  EXPECT_EQ(budget.held(), 100u);
}

}  // namespace
}  // namespace lumivale::server
