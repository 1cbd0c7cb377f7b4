// Releasing the allocator's free memory on every thread after large results and database
// operations: it is called from many connections at once, while parallel queries keep the shared
// worker threads busy, and must end every time.
#include <gtest/gtest.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "server/registry/allocator.h"

namespace lumivale::server::registry {
namespace {

TEST(AllocatorPurge, ConcurrentCallersBesideBusyWorkersAllFinish) {
  // A parallel job holds the shared worker threads for a while, as a long query would. The flag
  // the workers poll lives outside this frame: TBB joins its threads out of ThreadSanitizer's
  // sight, and a later test's stack in the same place would look raced by them.
  static std::atomic<bool> stop;
  stop = false;
  std::thread busy([&] {
    tbb::parallel_for(tbb::blocked_range<int>(0, 64, 1), [&](const tbb::blocked_range<int>&) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
      while (!stop.load() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  });
  std::vector<std::future<void>> callers;
  for (int i = 0; i < 8; ++i) {
    callers.push_back(std::async(std::launch::async, [] {
      for (int round = 0; round < 3; ++round) purge_allocator_caches();
    }));
  }
  bool all_done = true;
  for (auto& c : callers) {
    all_done = all_done && c.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  }
  stop = true;
  busy.join();
  // A purge that waited for threads it could not get would still be running: end the process
  // rather than hang the test run in the futures' destructors.
  if (!all_done) {
    ADD_FAILURE() << "a purge did not finish within 60 s";
    std::_Exit(1);
  }
}

}  // namespace
}  // namespace lumivale::server::registry
