// Parallel jobs and loops joined on the calling thread: tbb::parallel_invoke and tbb::parallel_for.
// In the ThreadSanitizer build they run on plain std::threads instead, with the same chunking and
// the same results: Debian's oneTBB is not instrumented, so the sanitizer would see neither the
// fork nor the join of its tasks, and every access inside a parallel region would look racy or
// be hidden.
#pragma once

#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

#include <memory>
#include <utility>

#include "core/sync/striped_lock.h"

#if defined(__SANITIZE_THREAD__)
#include <tbb/global_control.h>
#include <tbb/partitioner.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>
#endif

namespace lumivale::core {

#if !defined(__SANITIZE_THREAD__)

// Runs every job, possibly on other threads, and returns once all have finished: whatever the
// caller wrote before is visible to the jobs, whatever the jobs wrote is visible after the return.
// An exception of a job is rethrown here.
template <class... Jobs>
void parallel_jobs(Jobs&&... jobs) {
  ReadHoldPause pause;  // the jobs' reads must not wait for a writer that waits for this thread
  tbb::parallel_invoke(std::forward<Jobs>(jobs)...);
}

// tbb::parallel_for over `range` (with an optional partitioner) that returns once every
// subrange's body has finished: the caller's earlier writes are visible to the bodies, the
// bodies' writes are visible after the return. An exception of a body is rethrown here.
template <class Range, class Body, class... Partitioner>
void parallel_loop(const Range& range, const Body& body, Partitioner&&... partitioner) {
  ReadHoldPause pause;
  tbb::parallel_for(range, body, std::forward<Partitioner>(partitioner)...);
}

// Enqueues `job` in `arena` to run later on one of its workers: whatever the caller wrote before
// is visible to the job. The job's results travel back by other means (a future, say).
template <class Job>
void enqueue_job(tbb::task_arena& arena, Job job) {
  arena.enqueue(std::move(job));
}

// Runs `f` on the calling thread; while it waits for its own parallel work, the thread takes no
// task of an outer region (tbb::this_task_arena::isolate).
template <class F>
void isolated(const F& f) {
  tbb::this_task_arena::isolate(f);
}

#else

namespace parallel_jobs_detail {

// Threads a parallel region may use: the current arena's concurrency, within the global limit.
inline std::size_t concurrency() {
  const std::size_t arena =
      static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  const std::size_t global =
      tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
  return std::max<std::size_t>(1, std::min(arena, global));
}

// Runs task(0) .. task(count - 1) on up to `threads` threads (the caller among them), each taking
// the next index in turn; once a task fails no further ones start, and the failure of the lowest
// index seen is rethrown after every thread has been joined.
template <class Task>
void run_indexed(std::size_t count, std::size_t threads, const Task& task) {
  threads = std::min(threads, count);
  if (threads <= 1) {
    for (std::size_t i = 0; i < count; ++i) task(i);
    return;
  }
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex error_mutex;
  std::exception_ptr error;
  std::size_t error_index = count;
  auto worker = [&] {
    for (std::size_t i = next.fetch_add(1); i < count && !failed.load(); i = next.fetch_add(1)) {
      try {
        task(i);
      } catch (...) {
        std::lock_guard lock(error_mutex);
        if (i < error_index) {
          error_index = i;
          error = std::current_exception();
        }
        failed.store(true);
      }
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(threads - 1);
  for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(worker);
  worker();
  for (std::thread& thread : pool) thread.join();
  if (error) std::rethrow_exception(error);
}

// `range` split as tbb::parallel_for would hand it out: down to indivisible pieces with the
// simple partitioner, else halved while divisible until there are a few pieces per thread. The
// pieces keep the range's order.
template <class Range>
std::vector<Range> split_range(const Range& range, bool fully, std::size_t threads) {
  std::vector<Range> parts{range};
  const std::size_t enough = 4 * threads;
  bool divided = true;
  while (divided && (fully || parts.size() < enough)) {
    divided = false;
    std::vector<Range> next;
    next.reserve(parts.size() * 2);
    for (Range& part : parts) {
      if (part.is_divisible()) {
        Range right(part, tbb::split());
        next.push_back(part);
        next.push_back(std::move(right));
        divided = true;
      } else {
        next.push_back(part);
      }
    }
    parts = std::move(next);
  }
  return parts;
}

}  // namespace parallel_jobs_detail

// Runs every job, the last on the calling thread and each other one on a thread of its own, and
// returns once all have finished; the first job's exception (in argument order) is rethrown.
template <class... Jobs>
void parallel_jobs(Jobs&&... jobs) {
  std::vector<std::function<void()> > list{std::function<void()>(std::ref(jobs))...};
  ReadHoldPause pause;  // the jobs' reads must not wait for a writer that waits for this thread
  parallel_jobs_detail::run_indexed(list.size(), list.size(), [&](std::size_t i) { list[i](); });
}

// The body over the pieces tbb::parallel_for would make of `range`, on up to the arena's
// concurrency in threads; returns once every piece has finished.
template <class Range, class Body, class... Partitioner>
void parallel_loop(const Range& range, const Body& body, Partitioner&&...) {
  constexpr bool fully =
      (std::is_same_v<std::decay_t<Partitioner>, tbb::simple_partitioner> || ... || false);
  const std::size_t threads = parallel_jobs_detail::concurrency();
  const std::vector<Range> parts = parallel_jobs_detail::split_range(range, fully, threads);
  ReadHoldPause pause;
  parallel_jobs_detail::run_indexed(parts.size(), threads, [&](std::size_t i) { body(parts[i]); });
}

// Runs `job` later on a thread of its own. The job's results travel back by other means (a
// future, say).
template <class Job>
void enqueue_job(tbb::task_arena&, Job job) {
  std::thread(std::move(job)).detach();
}

// Runs `f`. Plain threads take no tasks of anyone else, so there is nothing to isolate from; and
// TBB's own isolation on such a thread would give it TBB's per-thread state, whose reuse by the
// next such thread goes through TBB's allocator, which the sanitizer cannot see.
template <class F>
void isolated(const F& f) {
  f();
}

#endif

}  // namespace lumivale::core
