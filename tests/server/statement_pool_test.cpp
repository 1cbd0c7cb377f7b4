// The statement pool as front ends use it: work that comes one task at a time stays on the thread
// that went idle last instead of going round every thread of the pool, and tasks that wait for
// each other each get a thread of their own.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "server/blocking.h"

namespace lumivale::server {
namespace {

using namespace std::chrono_literals;

TEST(StatementPool, TasksOneAfterAnotherStayOnFewThreads) {
  std::mutex mutex;
  std::condition_variable done;
  std::set<std::thread::id> threads;
  int finished = 0;
  constexpr int kTasks = 40;
  for (int i = 0; i < kTasks; ++i) {
    post_blocking([&] {
      std::lock_guard hold(mutex);
      threads.insert(std::this_thread::get_id());
      ++finished;
      done.notify_all();
    });
    std::unique_lock hold(mutex);
    ASSERT_TRUE(done.wait_for(hold, 30s, [&] { return finished == i + 1; }));
    hold.unlock();
    // Time for the thread to be idle again before the next task comes, as between a client's
    // statements.
    std::this_thread::sleep_for(5ms);
  }
  // Handed round the pool, each task would find a thread of its own.
  EXPECT_LE(threads.size(), 3u);
}

TEST(StatementPool, TasksWaitingForEachOtherEachGetAThread) {
  std::mutex mutex;
  std::condition_variable changed;
  int arrived = 0;
  int left = 0;
  std::set<std::thread::id> threads;
  constexpr int kTasks = 12;
  for (int i = 0; i < kTasks; ++i) {
    post_blocking([&] {
      std::unique_lock hold(mutex);
      threads.insert(std::this_thread::get_id());
      ++arrived;
      changed.notify_all();
      changed.wait_for(hold, 30s, [&] { return arrived == kTasks; });
      ++left;
      changed.notify_all();
    });
  }
  std::unique_lock hold(mutex);
  ASSERT_TRUE(changed.wait_for(hold, 60s, [&] { return left == kTasks; }));
  EXPECT_EQ(arrived, kTasks);
  EXPECT_EQ(threads.size(), static_cast<std::size_t>(kTasks));
}

}  // namespace
}  // namespace lumivale::server
