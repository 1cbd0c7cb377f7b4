// The tracked operations of the models and their loss. Each computes its value with the kernels
// of kernels.h (the same as the plain forward passes) and records how its gradient flows back.
// Sums over nodes (weight and bias gradients, the masked mean) add the row blocks' partial sums
// in block order, so they do not depend on the number of workers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ml/error.h"
#include "ml/tensor/kernels.h"
#include "ml/tensor/matrix.h"
#include "ml/tensor/tape.h"

namespace lumivale::ml {

// Z·W (a value times a parameter).
template <class T>
Var matmul(Tape<T>& tape, Var z, Var w) {
  Matrix<T> y = matmul_rows(tape.value(z), tape.value(w));
  const bool grad = tape.requires_grad(z) || tape.requires_grad(w);
  return tape.push(std::move(y), grad, [z, w](Tape<T>& t, const Matrix<T>& dy) {
    const Matrix<T>& zv = t.value(z);
    const Matrix<T>& wv = t.value(w);
    if (t.requires_grad(z)) {
      const Matrix<T> wt = wv.transpose();
      t.accumulate(z, matmul_rows(dy, wt));
    }
    if (t.requires_grad(w)) {
      const auto rows = static_cast<std::size_t>(zv.rows());
      t.accumulate(w, sum_over_blocks<T>(rows, zv.cols(), dy.cols(), [&](std::size_t first, std::size_t end) {
        const auto f = static_cast<Eigen::Index>(first);
        const auto n = static_cast<Eigen::Index>(end - first);
        return Matrix<T>(zv.middleRows(f, n).transpose() * dy.middleRows(f, n));
      }));
    }
  });
}

// Z·W for a Z kept off the tape (borrowed: it must outlive the tape), such as an input that stays
// the same through training and would otherwise be copied onto every epoch's tape. The gradient
// of W is summed as matmul sums it.
template <class T>
Var matmul_borrowed(Tape<T>& tape, const Matrix<T>& z, Var w) {
  Matrix<T> y = matmul_rows(z, tape.value(w));
  const Matrix<T>* zp = &z;
  return tape.push(std::move(y), tape.requires_grad(w), [zp, w](Tape<T>& t, const Matrix<T>& dy) {
    const Matrix<T>& zv = *zp;
    const auto rows = static_cast<std::size_t>(zv.rows());
    t.accumulate(w, sum_over_blocks<T>(rows, zv.cols(), dy.cols(), [&](std::size_t first, std::size_t end) {
      const auto f = static_cast<Eigen::Index>(first);
      const auto n = static_cast<Eigen::Index>(end - first);
      return Matrix<T>(zv.middleRows(f, n).transpose() * dy.middleRows(f, n));
    }));
  });
}

// Z + b, the 1 × d bias b added to every row.
template <class T>
Var add_row_bias(Tape<T>& tape, Var z, Var b) {
  Matrix<T> y = add_row_bias_rows(tape.value(z), tape.value(b));
  const bool grad = tape.requires_grad(z) || tape.requires_grad(b);
  return tape.push(std::move(y), grad, [z, b](Tape<T>& t, const Matrix<T>& dy) {
    t.accumulate(z, dy);
    if (t.requires_grad(b)) {
      t.accumulate(b, sum_over_blocks<T>(static_cast<std::size_t>(dy.rows()), 1, dy.cols(),
                                         [&](std::size_t first, std::size_t end) {
                                           const auto f = static_cast<Eigen::Index>(first);
                                           const auto n = static_cast<Eigen::Index>(end - first);
                                           return Matrix<T>(dy.middleRows(f, n).colwise().sum());
                                         }));
    }
  });
}

template <class T>
Var relu(Tape<T>& tape, Var z) {
  Matrix<T> y = relu_values(tape.value(z));
  return tape.push(std::move(y), tape.requires_grad(z), [z](Tape<T>& t, const Matrix<T>& dy) {
    const Matrix<T>& zv = t.value(z);
    t.accumulate(z, Matrix<T>((zv.array() > T(0)).select(dy.array(), T(0)).matrix()));
  });
}

// [A | B] along the columns, A first.
template <class T>
Var concat_cols(Tape<T>& tape, Var a, Var b) {
  Matrix<T> y = concat_cols_values(tape.value(a), tape.value(b));
  const bool grad = tape.requires_grad(a) || tape.requires_grad(b);
  const Eigen::Index left = tape.value(a).cols();
  return tape.push(std::move(y), grad, [a, b, left](Tape<T>& t, const Matrix<T>& dy) {
    t.accumulate(a, Matrix<T>(dy.leftCols(left)));
    t.accumulate(b, Matrix<T>(dy.rightCols(dy.cols() - left)));
  });
}

// log(softmax) of each row; the row maximum is a constant for the gradient (it cancels).
template <class T>
Var log_softmax_rows(Tape<T>& tape, Var z) {
  Matrix<T> y = log_softmax_values(tape.value(z));
  const Var out{tape.size()};
  return tape.push(std::move(y), tape.requires_grad(z), [z, out](Tape<T>& t, const Matrix<T>& dy) {
    const Matrix<T>& logp = t.value(out);
    const Matrix<T> soft = logp.array().exp().matrix();
    Matrix<T> dz = dy;
    for (Eigen::Index r = 0; r < dz.rows(); ++r) dz.row(r) -= dy.row(r).sum() * soft.row(r);
    t.accumulate(z, dz);
  });
}

// The n × 1 column of logp[i, labels[i]]; a node labelled −1 gives 0 and passes no gradient.
template <class T>
Var gather_labels(Tape<T>& tape, Var logp, const std::vector<std::int32_t>& labels) {
  const Matrix<T>& lv = tape.value(logp);
  if (static_cast<Eigen::Index>(labels.size()) != lv.rows())
    throw MlError(ErrorKind::InvalidInput, std::to_string(labels.size()) + " labels for " +
                                               std::to_string(lv.rows()) + " nodes");
  Matrix<T> y(lv.rows(), 1);
  for (Eigen::Index i = 0; i < lv.rows(); ++i) {
    const auto label = labels[static_cast<std::size_t>(i)];
    if (label < -1 || label >= lv.cols())
      throw MlError(ErrorKind::InvalidInput, "node " + std::to_string(i) + " has label " +
                                                 std::to_string(label) + ", classes are 0 to " +
                                                 std::to_string(lv.cols() - 1));
    y(i, 0) = label < 0 ? T(0) : lv(i, label);
  }
  return tape.push(std::move(y), tape.requires_grad(logp), [logp, labels](Tape<T>& t, const Matrix<T>& dy) {
    const Matrix<T>& lv = t.value(logp);
    Matrix<T> d = Matrix<T>::Zero(lv.rows(), lv.cols());
    for (Eigen::Index i = 0; i < lv.rows(); ++i) {
      const auto label = labels[static_cast<std::size_t>(i)];
      if (label >= 0) d(i, label) = dy(i, 0);
    }
    t.accumulate(logp, d);
  });
}

// The 1 × 1 mean of the rows of the n × 1 column v whose mask byte is 1 (0 when none is).
template <class T>
Var masked_mean(Tape<T>& tape, Var v, const std::vector<std::uint8_t>& mask) {
  const Matrix<T>& vv = tape.value(v);
  if (vv.cols() != 1 || static_cast<Eigen::Index>(mask.size()) != vv.rows())
    throw MlError(ErrorKind::InvalidInput, "a mask of " + std::to_string(mask.size()) +
                                               " bytes for " + std::to_string(vv.rows()) + " nodes");
  std::size_t count = 0;
  for (auto m : mask) count += m != 0;
  const auto rows = static_cast<std::size_t>(vv.rows());
  Matrix<T> sum = sum_over_blocks<T>(rows, 1, 1, [&](std::size_t first, std::size_t end) {
    T s = 0;
    for (std::size_t i = first; i < end; ++i)
      if (mask[i]) s += vv(static_cast<Eigen::Index>(i), 0);
    return Matrix<T>::Constant(1, 1, s);
  });
  if (count) sum(0, 0) /= static_cast<T>(count);
  return tape.push(std::move(sum), tape.requires_grad(v), [v, mask, count](Tape<T>& t, const Matrix<T>& dy) {
    const Matrix<T>& vv = t.value(v);
    Matrix<T> d = Matrix<T>::Zero(vv.rows(), 1);
    if (count) {
      const T share = dy(0, 0) / static_cast<T>(count);
      for (Eigen::Index i = 0; i < vv.rows(); ++i)
        if (mask[static_cast<std::size_t>(i)]) d(i, 0) = share;
    }
    t.accumulate(v, d);
  });
}

// factor · Z (the loss is the negated mean log-probability).
template <class T>
Var scale(Tape<T>& tape, Var z, T factor) {
  Matrix<T> y = tape.value(z) * factor;
  return tape.push(std::move(y), tape.requires_grad(z), [z, factor](Tape<T>& t, const Matrix<T>& dy) {
    t.accumulate(z, Matrix<T>(dy * factor));
  });
}

// The negative mean log-likelihood of the labels over the masked nodes.
template <class T>
Var nll_loss(Tape<T>& tape, Var logits, const std::vector<std::int32_t>& labels,
             const std::vector<std::uint8_t>& mask) {
  const Var logp = log_softmax_rows(tape, logits);
  const Var picked = gather_labels(tape, logp, labels);
  const Var mean = masked_mean(tape, picked, mask);
  return scale(tape, mean, T(-1));
}

}  // namespace lumivale::ml
