// Dense matrices of the training core and the fixed row blocks every kernel works in.
//
// Results must not depend on the number of workers: every loop over nodes splits into blocks of
// kBlockRows rows whatever the pool size, each block is computed by one thread with Eigen's
// single-threaded kernels, and sums over nodes add the blocks' partial results in block order.
#pragma once

#include <Eigen/Core>

#include <tbb/blocked_range.h>
#include <tbb/partitioner.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "core/graph/parallel_jobs.h"

namespace lumivale::ml {

template <class T>
using Matrix = Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using MatrixF = Matrix<float>;
using MatrixD = Matrix<double>;

inline constexpr std::size_t kBlockRows = 4096;

inline std::size_t block_count(std::size_t rows) { return (rows + kBlockRows - 1) / kBlockRows; }

// Calls body(block, first_row, end_row) once per block, blocks possibly on other workers of the
// current task arena. Returns when all have finished.
template <class Body>
void for_each_block(std::size_t rows, const Body& body) {
  const std::size_t blocks = block_count(rows);
  if (blocks == 0) return;
  if (blocks == 1) {
    body(std::size_t{0}, std::size_t{0}, rows);
    return;
  }
  core::parallel_loop(tbb::blocked_range<std::size_t>(0, blocks, 1),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                        for (std::size_t b = range.begin(); b != range.end(); ++b) {
                          const std::size_t first = b * kBlockRows;
                          const std::size_t end = std::min(rows, first + kBlockRows);
                          body(b, first, end);
                        }
                      },
                      tbb::simple_partitioner());
}

// Sum over the rows of `per_row(first, end)` results (each a matrix of one fixed shape), the
// blocks' partial sums added in block order, so that the total is the same for any pool size.
template <class T, class PerBlock>
Matrix<T> sum_over_blocks(std::size_t rows, Eigen::Index out_rows, Eigen::Index out_cols,
                          const PerBlock& per_block) {
  std::vector<Matrix<T>> partial(block_count(rows));
  for_each_block(rows, [&](std::size_t b, std::size_t first, std::size_t end) {
    partial[b] = per_block(first, end);
  });
  Matrix<T> total = Matrix<T>::Zero(out_rows, out_cols);
  for (const auto& p : partial) total += p;
  return total;
}

}  // namespace lumivale::ml
