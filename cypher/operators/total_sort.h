// Sorting entries whose order has no ties (each carries its row, which breaks them): every sort
// gives the one order, so a large array is sorted in runs on the pool and merged there pairwise,
// where one thread would pass over it alone.
#pragma once

#include <tbb/blocked_range.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstddef>

#include "core/graph/parallel_jobs.h"
#include "cypher/eval/query_limits.h"
#include "cypher/operators/sort_operator.h"

namespace lumivale::cypher::operators {

// The entries at which the pool takes the sort: below them one thread's sort is as quick.
inline constexpr std::ptrdiff_t kPooledSortFrom = std::ptrdiff_t{1} << 17;

// checked_stable_sort for a `before` that is a total order (no two entries equal). From
// kPooledSortFrom entries on, with more than one thread in the arena, the runs are sorted on the
// pool and merged pairwise round by round, each round's merges on the pool; the time-out and the
// memory limit are tested on the calling thread between the rounds, the time-out by every piece a
// worker takes too. Reads nothing but the
// entries (and what `before` reads, which must stay unchanged meanwhile).
template <class It, class Before>
void checked_total_sort(It first, It last, Before before) {
  constexpr std::ptrdiff_t kRun = std::ptrdiff_t{1} << 15;
  const std::ptrdiff_t n = last - first;
  if (n < kPooledSortFrom || tbb::this_task_arena::max_concurrency() < 2) {
    checked_stable_sort(first, last, before);
    return;
  }
  const eval::DeadlineWatch watch;
  const auto round = [&](std::ptrdiff_t pieces, const auto& piece) {
    core::isolated([&] {
      core::parallel_loop(
          tbb::blocked_range<std::ptrdiff_t>(0, pieces, 1),
          [&](const tbb::blocked_range<std::ptrdiff_t>& r) {
            for (std::ptrdiff_t i = r.begin(); i != r.end(); ++i) {
              watch.check();
              piece(i);
            }
          },
          tbb::simple_partitioner());
    });
    eval::check_query_limits();
  };
  round((n + kRun - 1) / kRun, [&](std::ptrdiff_t i) {
    std::sort(first + i * kRun, first + std::min((i + 1) * kRun, n), before);
  });
  for (std::ptrdiff_t width = kRun; width < n; width *= 2) {
    round((n + 2 * width - 1) / (2 * width), [&](std::ptrdiff_t i) {
      const std::ptrdiff_t lo = i * 2 * width;
      if (lo + width >= n) return;
      std::inplace_merge(first + lo, first + lo + width, first + std::min(lo + 2 * width, n),
                         before);
    });
  }
}

}  // namespace lumivale::cypher::operators
