// Asks one question on every thread of a task arena.
#pragma once

#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace lumivale::cypher::testing {

// Whether `holds` answers true on every thread of an arena of `n` threads: each of n tasks waits
// (a bounded time) until all n have started, so they run on n different threads. In the
// ThreadSanitizer build the engine's parallel regions run on threads of their own that end with
// the region, never on the arena's workers (whose hand-overs the sanitizer cannot see): only the
// calling thread can keep state there, so only it is asked.
template <typename Holds>
bool holds_on_every_arena_thread([[maybe_unused]] tbb::task_arena& arena, [[maybe_unused]] int n,
                                 Holds holds) {
#if defined(__SANITIZE_THREAD__)
  return holds();
#else
  std::atomic<int> arrived{0};
  std::atomic<bool> all{true};
  arena.execute([&] {
    tbb::parallel_for(
        0, n,
        [&](int) {
          arrived.fetch_add(1);
          const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
          while (arrived.load() < n && std::chrono::steady_clock::now() < until) {
            std::this_thread::yield();
          }
          if (!holds()) all.store(false);
        },
        tbb::simple_partitioner());
  });
  return all.load();
#endif
}

}  // namespace lumivale::cypher::testing
