#include "core/graph/pool_memory.h"

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/graph/parallel_jobs.h"
#include "platform/allocator.h"

namespace lumivale::core {

namespace {

// One collection of the pool at a time.
std::mutex collect_mutex;

// How long a job waits for the others before it leaves: long enough for idle threads to take the
// other jobs, short enough that threads busy elsewhere never hold a collection up for long.
constexpr auto kMeetingWait = std::chrono::milliseconds(5);

}  // namespace

bool on_pool_worker() {
  // The slot of an outside thread that entered an arena is 0; workers take the others.
  const int index = tbb::this_task_arena::current_thread_index();
  return index != tbb::task_arena::not_initialized && index > 0;
}

bool release_pool_memory() {
  platform::release_free_memory();
  std::unique_lock<std::mutex> only_one(collect_mutex, std::try_to_lock);
  if (!only_one.owns_lock()) return false;
  const int workers = static_cast<int>(std::min<std::size_t>(
      static_cast<std::size_t>(tbb::this_task_arena::max_concurrency()),
      tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism)));
  if (workers <= 1) return true;
  // N jobs in an arena of N: each collects its thread's heap and waits a little for the others,
  // so the jobs spread over the arena's threads and each collects once. The wait is bounded: the
  // threads are shared with every other arena (parallel queries, other collections), and a job
  // that waited for all of them unconditionally could wait forever.
  tbb::task_arena arena(workers);
  std::mutex mutex;
  std::condition_variable all_there;
  int arrived = 0;
  arena.execute([&] {
    parallel_loop(
        tbb::blocked_range<int>(0, workers, 1),
        [&](const tbb::blocked_range<int>& r) {
          for (int i = r.begin(); i != r.end(); ++i) {
            platform::release_free_memory();
            std::unique_lock<std::mutex> lock(mutex);
            if (++arrived >= workers) {
              all_there.notify_all();
            } else {
              all_there.wait_for(lock, kMeetingWait, [&] { return arrived >= workers; });
            }
          }
        },
        tbb::simple_partitioner());
  });
  return true;
}

}  // namespace lumivale::core
