// A few independent jobs run in parallel and joined: tbb::parallel_invoke, with the fork and the
// join made visible to ThreadSanitizer. Debian's oneTBB is not instrumented, so without this the
// sanitizer misses the hand-over at the join and reports the caller reading the jobs' results.
#pragma once

#include <tbb/parallel_invoke.h>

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

}  // namespace parallel_jobs_detail

// Runs every job, possibly on other threads, and returns once all have finished: whatever the
// caller wrote before is visible to the jobs, whatever the jobs wrote is visible after the return.
// An exception of a job is rethrown here.
template <class... Jobs>
void parallel_jobs(Jobs&&... jobs) {
  const char token = 0;
  parallel_jobs_detail::release(&token);
  tbb::parallel_invoke([&] {
    parallel_jobs_detail::acquire(&token);
    jobs();
    parallel_jobs_detail::release(&token);
  }...);
  parallel_jobs_detail::acquire(&token);
}

}  // namespace lumivale::core
