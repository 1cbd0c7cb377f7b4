// The tracked sparse product A·X: its gradient is dX = Aᵀ·dY through the transpose, which a
// SparseOperand builds once per graph (the normalised adjacency is symmetric, the row-normalised
// one is not). The adjacency values carry no gradient.
#pragma once

#include "ml/sparse/csr_adjacency.h"
#include "ml/sparse/sparse_adjacency_product.h"
#include "ml/tensor/tape.h"

namespace lumivale::ml {

// A checked adjacency with its transpose; borrows the adjacency, which must outlive it.
class SparseOperand {
 public:
  explicit SparseOperand(const CsrAdjacency& a) : a_(a) {
    check_adjacency(a);
    at_ = transposed(a);
  }
  const CsrAdjacency& adjacency() const { return a_; }
  const CsrAdjacency& transpose() const { return at_; }

 private:
  const CsrAdjacency& a_;
  CsrAdjacency at_;
};

template <class T>
Var sparse_dense_product(Tape<T>& tape, const SparseOperand& graph, Var x) {
  const Matrix<T>& xv = tape.value(x);
  check_feature_rows(graph.adjacency(), xv.rows());  // the operand checked the adjacency
  Matrix<T> y = sparse_adjacency_product_unchecked(graph.adjacency(), xv);
  const CsrAdjacency* at = &graph.transpose();
  return tape.push(std::move(y), tape.requires_grad(x), [x, at](Tape<T>& t, const Matrix<T>& dy) {
    t.accumulate(x, sparse_adjacency_product_unchecked(*at, dy));
  });
}

}  // namespace lumivale::ml
