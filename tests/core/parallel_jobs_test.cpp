// The parallel helpers: every piece of a loop runs once, pieces of the simple partitioner stay
// within the grain, the jobs' writes are seen after the join, and a failure reaches the caller.
#include "core/graph/parallel_jobs.h"

#include <gtest/gtest.h>
#include <tbb/blocked_range.h>
#include <tbb/partitioner.h>

#include <mutex>
#include <stdexcept>
#include <vector>

namespace lumivale::core {
namespace {

TEST(parallel_jobs, LoopPiecesCoverTheRangeOnceWithinTheGrain) {
  for (bool simple : {true, false}) {
    SCOPED_TRACE(simple);
    std::vector<int> hits(1000, 0);
    std::mutex mutex;
    std::vector<std::size_t> sizes;
    auto body = [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t i = r.begin(); i != r.end(); ++i) ++hits[i];
      std::lock_guard lock(mutex);
      sizes.push_back(r.size());
    };
    const tbb::blocked_range<std::size_t> range(0, hits.size(), 7);
    if (simple) {
      parallel_loop(range, body, tbb::simple_partitioner());
    } else {
      parallel_loop(range, body);
    }
    for (int h : hits) ASSERT_EQ(h, 1);
    if (simple) {
      for (std::size_t s : sizes) EXPECT_LE(s, 7u);
    }
  }
}

TEST(parallel_jobs, JobsWritesAreSeenAndFailuresReachTheCaller) {
  std::vector<int> out(3, 0);
  parallel_jobs([&] { out[0] = 1; }, [&] { out[1] = 2; }, [&] { out[2] = 3; });
  EXPECT_EQ(out, (std::vector<int>{1, 2, 3}));
  EXPECT_THROW(parallel_jobs([] {}, [] { throw std::runtime_error("job"); }), std::runtime_error);
  EXPECT_THROW(parallel_loop(tbb::blocked_range<int>(0, 100),
                             [](const tbb::blocked_range<int>& r) {
                               if (r.begin() <= 50 && 50 < r.end()) throw std::runtime_error("x");
                             }),
               std::runtime_error);
}

}  // namespace
}  // namespace lumivale::core
