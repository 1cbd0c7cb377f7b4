// The blocking pool runs as many tasks at once as there are processors and lines up the rest, but
// tasks that stop finishing (they sleep or wait) never hold up the ones in line: those get
// threads of their own, so tasks that wait for each other all run, and a short task is served
// while every runner waits.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "server/blocking.h"

namespace lumivale::server {
namespace {

using namespace std::chrono_literals;

// A count the tasks raise and wait on.
struct Tally {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t started = 0;
  std::size_t finished = 0;
  bool released = false;

  void start() {
    std::lock_guard lock(mutex);
    ++started;
    changed.notify_all();
  }
  void finish() {
    std::lock_guard lock(mutex);
    ++finished;
    changed.notify_all();
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
  // Waits (for at most `limit`) until `done` holds under the lock.
  template <class F>
  bool wait(F done, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return done(*this); });
  }
};

TEST(BlockingRunners, AtMostThePoolAndAtLeastOne) {
  EXPECT_GE(blocking_runners(), 1u);
  EXPECT_LE(blocking_runners(), blocking_threads());
}

// Three times as many tasks as runners, each waiting until all have started: without threads
// beyond the runners none of them would ever finish.
TEST(BlockingRunners, TasksThatWaitForEachOtherAllRun) {
  const std::size_t n = 3 * blocking_runners();
  ASSERT_LE(n, blocking_threads());
  Tally tally;
  for (std::size_t i = 0; i < n; ++i) {
    post_blocking([&tally, n] {
      tally.start();
      tally.wait([n](Tally& t) { return t.started == n; });
      tally.finish();
    });
  }
  EXPECT_TRUE(tally.wait([n](Tally& t) { return t.finished == n; }));
}

// Every runner holds a task that waits; a short task posted behind them runs while they still
// wait.
TEST(BlockingRunners, ShortTaskRunsWhileEveryRunnerWaits) {
  const std::size_t holders = blocking_runners();
  Tally tally;
  for (std::size_t i = 0; i < holders; ++i) {
    post_blocking([&tally] {
      tally.start();
      tally.wait([](Tally& t) { return t.released; }, 60s);
      tally.finish();
    });
  }
  ASSERT_TRUE(tally.wait([holders](Tally& t) { return t.started == holders; }));
  bool ran = false;
  post_blocking([&tally, &ran] {
    {
      std::lock_guard lock(tally.mutex);
      ran = true;
    }
    tally.changed.notify_all();
  });
  EXPECT_TRUE(tally.wait([&ran](Tally&) { return ran; }));
  EXPECT_TRUE(tally.wait([](Tally& t) { return t.finished == 0; }, 0ms));
  tally.release();
  EXPECT_TRUE(tally.wait([holders](Tally& t) { return t.finished == holders; }));
}

}  // namespace
}  // namespace lumivale::server
