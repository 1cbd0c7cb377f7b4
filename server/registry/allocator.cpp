#include "server/registry/allocator.h"

#include <spdlog/spdlog.h>
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <barrier>

#include "core/graph/parallel_jobs.h"
#include "platform/allocator.h"

namespace lumivale::server::registry {

void purge_allocator_caches() {
  platform::release_free_memory();
  // Never more jobs than threads may run at once, or the barrier would wait forever.
  const int workers = static_cast<int>(std::min<std::size_t>(
      static_cast<std::size_t>(tbb::this_task_arena::max_concurrency()),
      tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism)));
  if (workers > 1) {
    // N jobs in an arena of N that all meet at a barrier before any leaves, so each runs on a
    // thread of its own and every worker thread of the arena collects once.
    tbb::task_arena arena(workers);
    std::barrier meeting(workers);
    arena.execute([&] {
      core::parallel_loop(
          tbb::blocked_range<int>(0, workers, 1),
          [&](const tbb::blocked_range<int>& r) {
            for (int i = r.begin(); i != r.end(); ++i) {
              platform::release_free_memory();
              meeting.arrive_and_wait();
            }
          },
          tbb::simple_partitioner());
    });
  }
  spdlog::info("purged allocator caches (all threads)");
}

}  // namespace lumivale::server::registry
