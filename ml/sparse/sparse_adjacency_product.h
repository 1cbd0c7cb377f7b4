// Y = A·X for a compressed-row adjacency A and a dense X, and its gradient dX = Aᵀ·dY.
//
// Row r of Y is the sum of values[k] · X[col_indices[k]] over the stored entries of row r, added
// in stored order starting from +0.0 (so an empty row is +0.0, never −0.0), one loop per output
// row: no entries × columns intermediates. Rows are independent, so the result is the same for
// any number of workers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "ml/error.h"
#include "ml/sparse/csr_adjacency.h"
#include "ml/tensor/matrix.h"

namespace lumivale::ml {

// Throws the caller's-fault error "graph has N nodes but feature matrix has M rows" when the
// shapes differ, then refuses a broken adjacency (check_adjacency).
inline void check_feature_rows(const CsrAdjacency& a, Eigen::Index x_rows) {
  if (static_cast<std::uint64_t>(x_rows) != a.rows)
    throw MlError(ErrorKind::Internal, "graph has " + std::to_string(a.rows) +
                                           " nodes but feature matrix has " +
                                           std::to_string(x_rows) + " rows");
}

inline void check_product_operands(const CsrAdjacency& a, Eigen::Index x_rows) {
  check_feature_rows(a, x_rows);
  check_adjacency(a);
}

// The product without checks, for operands already checked (the tracked product checks once).
template <class T>
Matrix<T> sparse_adjacency_product_unchecked(const CsrAdjacency& a, const Matrix<T>& x) {
  Matrix<T> y(static_cast<Eigen::Index>(a.rows), x.cols());
  // The rows of X are read in the adjacency's column order, scattered over the whole matrix:
  // once X outgrows the caches every entry waits for memory unless its row is asked for a few
  // entries ahead.
  constexpr std::uint32_t kAhead = 8;
  const std::size_t row_bytes = sizeof(T) * static_cast<std::size_t>(x.cols());
  const std::size_t lines = std::min<std::size_t>((row_bytes + 63) / 64, 4);
  const char* xs = reinterpret_cast<const char*>(x.data());
  const auto entries = static_cast<std::uint32_t>(a.col_indices.size());
  for_each_block(a.rows, [&](std::size_t, std::size_t first, std::size_t end) {
    for (std::size_t r = first; r < end; ++r) {
      auto out = y.row(static_cast<Eigen::Index>(r));
      out.setZero();
      for (auto k = a.row_offsets[r]; k < a.row_offsets[r + 1]; ++k) {
        if (k + kAhead < entries) {
          const char* ahead = xs + static_cast<std::size_t>(a.col_indices[k + kAhead]) * row_bytes;
          for (std::size_t l = 0; l < lines; ++l) __builtin_prefetch(ahead + 64 * l);
        }
        const T weight = static_cast<T>(a.values[k]);
        out += weight * x.row(a.col_indices[k]);
      }
    }
  });
  return y;
}

template <class T>
Matrix<T> sparse_adjacency_product(const CsrAdjacency& a, const Matrix<T>& x) {
  check_product_operands(a, x.rows());
  return sparse_adjacency_product_unchecked(a, x);
}

// dX = Aᵀ·dY through the transposed adjacency `at` (transposed(a), built once per graph).
template <class T>
Matrix<T> sparse_product_backward(const CsrAdjacency& at, const Matrix<T>& dy) {
  return sparse_adjacency_product(at, dy);
}

}  // namespace lumivale::ml
