// The dense kernels shared by the tracked operations (training) and the plain forward passes
// (prediction): both call these, so both give the same values bit for bit. Every kernel works in
// the fixed row blocks of matrix.h.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "ml/error.h"
#include "ml/tensor/matrix.h"

namespace lumivale::ml {

// Z·W, each block of rows of Z by Eigen's single-threaded product.
template <class T>
Matrix<T> matmul_rows(const Matrix<T>& z, const Matrix<T>& w) {
  if (z.cols() != w.rows())
    throw MlError(ErrorKind::Internal, "matmul of " + std::to_string(z.rows()) + " x " +
                                           std::to_string(z.cols()) + " by " +
                                           std::to_string(w.rows()) + " x " +
                                           std::to_string(w.cols()));
  Matrix<T> y(z.rows(), w.cols());
  for_each_block(static_cast<std::size_t>(z.rows()), [&](std::size_t, std::size_t first, std::size_t end) {
    const auto n = static_cast<Eigen::Index>(end - first);
    const auto f = static_cast<Eigen::Index>(first);
    y.middleRows(f, n).noalias() = z.middleRows(f, n) * w;
  });
  return y;
}

// Z + b with the 1 × d row b added to every row.
template <class T>
Matrix<T> add_row_bias_rows(const Matrix<T>& z, const Matrix<T>& b) {
  if (b.rows() != 1 || b.cols() != z.cols())
    throw MlError(ErrorKind::Internal, "a bias of " + std::to_string(b.rows()) + " x " +
                                           std::to_string(b.cols()) + " for rows of " +
                                           std::to_string(z.cols()));
  Matrix<T> y = z;
  y.rowwise() += b.row(0);
  return y;
}

template <class T>
Matrix<T> relu_values(const Matrix<T>& z) {
  return z.cwiseMax(T(0));
}

// [A | B], the rows of A first.
template <class T>
Matrix<T> concat_cols_values(const Matrix<T>& a, const Matrix<T>& b) {
  if (a.rows() != b.rows())
    throw MlError(ErrorKind::Internal, "concatenating " + std::to_string(a.rows()) + " rows with " +
                                           std::to_string(b.rows()));
  Matrix<T> y(a.rows(), a.cols() + b.cols());
  y.leftCols(a.cols()) = a;
  y.rightCols(b.cols()) = b;
  return y;
}

// Each row minus its log-sum-exp, the row maximum taken out first (a constant for the gradient).
template <class T>
Matrix<T> log_softmax_values(const Matrix<T>& z) {
  Matrix<T> y(z.rows(), z.cols());
  for (Eigen::Index r = 0; r < z.rows(); ++r) {
    if (z.cols() == 0) continue;
    const T top = z.row(r).maxCoeff();
    T sum = 0;
    for (Eigen::Index c = 0; c < z.cols(); ++c) sum += std::exp(z(r, c) - top);
    const T lse = std::log(sum);
    for (Eigen::Index c = 0; c < z.cols(); ++c) y(r, c) = (z(r, c) - top) - lse;
  }
  return y;
}

}  // namespace lumivale::ml
