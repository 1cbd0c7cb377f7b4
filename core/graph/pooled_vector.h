// Vectors of millions of elements grown for work the pool then does on them. A fresh allocation
// that large comes straight from the system, and a single thread constructing its elements spends
// most of that time taking the page faults of first touch, one page after another, while the pool
// waits for the vector.
#pragma once

#include <tbb/blocked_range.h>
#include <tbb/task_arena.h>

#include <cstddef>
#include <vector>

#include "core/graph/parallel_jobs.h"

namespace lumivale::core {

// From this many bytes of new elements the pages are touched on the pool first.
inline constexpr std::size_t kPooledGrowthBytes = std::size_t{1} << 22;

// v.resize(n) (elements value-initialised), whose storage's pages are first touched on the pool's
// workers when the growth is large, so that the constructing thread finds them mapped.
template <class T>
void resize_on_pool(std::vector<T>& v, std::size_t n) {
  const std::size_t old = v.size();
  if (n <= old || (n - old) * sizeof(T) < kPooledGrowthBytes ||
      tbb::this_task_arena::max_concurrency() < 2) {
    v.resize(n);
    return;
  }
  v.reserve(n);
  // Only storage no element lives in yet is written, and only bytes the construction overwrites.
  auto* const first = reinterpret_cast<volatile unsigned char*>(v.data() + old);
  const std::size_t bytes = (n - old) * sizeof(T);
  constexpr std::size_t kPage = 4096;
  isolated([&] {
    parallel_loop(tbb::blocked_range<std::size_t>(0, (bytes + kPage - 1) / kPage, 256),
                  [&](const tbb::blocked_range<std::size_t>& pages) {
                    for (std::size_t p = pages.begin(); p != pages.end(); ++p) first[p * kPage] = 0;
                  });
  });
  v.resize(n);
}

// From this many elements on, clear_on_pool destroys them on the pool.
inline constexpr std::size_t kPooledClearElements = std::size_t{1} << 15;

// v.clear() for elements owning storage of their own (a list per group, say): many are destroyed
// on the pool's workers, where one thread would free them one after another, a statement ended by
// an error answering that much later. Never throws (an unwinding error may call it): where the
// pool cannot take them, this thread frees them.
template <class T>
void clear_on_pool(std::vector<T>& v) noexcept {
  if (v.size() >= kPooledClearElements && tbb::this_task_arena::max_concurrency() > 1) {
    try {
      isolated([&] {
        parallel_loop(tbb::blocked_range<std::size_t>(0, v.size(), 1 << 12),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        for (std::size_t i = r.begin(); i != r.end(); ++i) v[i] = T();
                      });
      });
    } catch (...) {
      // What is left is freed below.
    }
  }
  v.clear();
}

// Clears its vector through clear_on_pool when it goes, however the scope ends; the vector must
// outlive it and must not be the scope's return value.
template <class T>
class ClearedOnPool {
 public:
  explicit ClearedOnPool(std::vector<T>& v) : v_(v) {}
  ~ClearedOnPool() { clear_on_pool(v_); }
  ClearedOnPool(const ClearedOnPool&) = delete;
  ClearedOnPool& operator=(const ClearedOnPool&) = delete;

 private:
  std::vector<T>& v_;
};

}  // namespace lumivale::core
