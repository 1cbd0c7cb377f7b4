// Parallel jobs and loops joined on the calling thread: tbb::parallel_invoke and tbb::parallel_for,
// with the fork and the join made visible to ThreadSanitizer. Debian's oneTBB is not instrumented,
// so without this the sanitizer misses the hand-over at the join and reports the caller reading
// the jobs' results.
#pragma once

#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

#include <memory>

#include <utility>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace lumivale::core {
namespace parallel_jobs_detail {

inline void release([[maybe_unused]] const void* token) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(const_cast<void*>(token));
#endif
}

inline void acquire([[maybe_unused]] const void* token) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(const_cast<void*>(token));
#endif
}

// Sees the forking thread's writes at the task's start and publishes the task's writes to the
// joining thread however the task ends.
class TaskScope {
 public:
  explicit TaskScope(const void* token) : token_(token) { acquire(token_); }
  ~TaskScope() { release(token_); }
  TaskScope(const TaskScope&) = delete;
  TaskScope& operator=(const TaskScope&) = delete;

 private:
  const void* token_;
};

}  // namespace parallel_jobs_detail

// Runs every job, possibly on other threads, and returns once all have finished: whatever the
// caller wrote before is visible to the jobs, whatever the jobs wrote is visible after the return.
// An exception of a job is rethrown here.
template <class... Jobs>
void parallel_jobs(Jobs&&... jobs) {
  const char token = 0;
  parallel_jobs_detail::release(&token);
  tbb::parallel_invoke([&] {
    parallel_jobs_detail::TaskScope scope(&token);
    jobs();
  }...);
  parallel_jobs_detail::acquire(&token);
}

// tbb::parallel_for over `range` (with an optional partitioner) that returns once every
// subrange's body has finished: the caller's earlier writes are visible to the bodies, the
// bodies' writes are visible after the return. An exception of a body is rethrown here.
template <class Range, class Body, class... Partitioner>
void parallel_loop(const Range& range, const Body& body, Partitioner&&... partitioner) {
  const char token = 0;
  parallel_jobs_detail::release(&token);
  struct Join {
    const char* token;
    ~Join() { parallel_jobs_detail::acquire(token); }
  } join{&token};
  tbb::parallel_for(
      range,
      [&](const Range& part) {
        parallel_jobs_detail::TaskScope scope(&token);
        body(part);
      },
      std::forward<Partitioner>(partitioner)...);
}

// Enqueues `job` in `arena` to run later on one of its workers: whatever the caller wrote before
// is visible to the job. The job's results travel back by other means (a future, say).
template <class Job>
void enqueue_job(tbb::task_arena& arena, Job job) {
  auto owned = std::make_shared<Job>(std::move(job));
  parallel_jobs_detail::release(owned.get());
  arena.enqueue([owned] {
    parallel_jobs_detail::acquire(owned.get());
    (*owned)();
  });
}

}  // namespace lumivale::core
