// A floating-point sum over a list that gives the same bits for any number of workers and on every
// run: the list is cut into fixed blocks of 4,096 positions, each block is summed in list order
// starting from -0.0 on the worker pool, and the block sums are added in block order on the
// calling thread. A split that followed the pool's own halving would change the grouping (and the
// last bits) with the number of workers, and through a stopping test even the number of
// iterations an algorithm runs.
#pragma once

#include <tbb/blocked_range.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "core/graph/parallel_jobs.h"

namespace lumivale::algorithms {

inline constexpr std::size_t kSumBlock = 4096;

// Keeps its block sums between calls, so a loop that sums every iteration allocates nothing.
class DeterministicSum {
 public:
  explicit DeterministicSum(std::size_t count)
      : count_(count), blocks_((count + kSumBlock - 1) / kSumBlock, 0.0) {}

  std::size_t count() const { return count_; }

  // The sum of term(i) for i in 0 .. count - 1. term is called exactly once per position, from
  // one worker, so it may also write an entry that belongs to position i alone.
  template <class Term>
  double operator()(const Term& term) {
    core::parallel_loop(tbb::blocked_range<std::size_t>(0, blocks_.size(), 1),
                        [&](const tbb::blocked_range<std::size_t>& range) {
                          for (std::size_t b = range.begin(); b != range.end(); ++b) {
                            const std::size_t end = std::min(count_, (b + 1) * kSumBlock);
                            double sum = -0.0;
                            for (std::size_t i = b * kSumBlock; i < end; ++i) sum += term(i);
                            blocks_[b] = sum;
                          }
                        });
    double total = -0.0;
    for (const double block : blocks_) total += block;
    return total;
  }

 private:
  std::size_t count_;
  std::vector<double> blocks_;
};

// One sum, for callers that sum once.
template <class Term>
double deterministic_sum(std::size_t count, const Term& term) {
  DeterministicSum sum(count);
  return sum(term);
}

}  // namespace lumivale::algorithms
