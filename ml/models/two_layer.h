// The two graph neural-network models: a two-layer GCN over the normalised adjacency and a
// two-layer GraphSAGE with a mean aggregator over the row-normalised adjacency. Both hold two
// linear layers (weight [d_in, d_out], bias [1, d_out]) with ReLU between and raw logits out.
//
// Each forward pass exists twice over the same kernels: tracked on a tape (training, gradient
// checks) and plain (prediction); both give the same logits bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ml/sparse/csr_adjacency.h"
#include "ml/sparse/sparse_dense_product.h"
#include "ml/tensor/kernels.h"
#include "ml/tensor/matrix.h"
#include "ml/tensor/ops.h"
#include "ml/tensor/tape.h"

namespace lumivale::ml {

enum class ModelType { Gcn, GraphSage };

// "gcn-2layer" or "graphsage-2layer".
std::string_view model_kind_name(ModelType type);

// The four parameters, in the order they are drawn and recorded.
template <class T>
struct TwoLayerParams {
  Matrix<T> weight1, bias1, weight2, bias2;

  template <class U>
  TwoLayerParams<U> cast() const {
    return {weight1.template cast<U>(), bias1.template cast<U>(), weight2.template cast<U>(),
            bias2.template cast<U>()};
  }
};

// The parameters as leaves of a tape.
struct ParamVars {
  Var weight1, bias1, weight2, bias2;
};

template <class T>
ParamVars leaves_of(Tape<T>& tape, const TwoLayerParams<T>& p) {
  return {tape.leaf(p.weight1), tape.leaf(p.bias1), tape.leaf(p.weight2), tape.leaf(p.bias2)};
}

// Sizes and Kaiming-uniform initialisation, every parameter of a layer uniform in
// [−1/√fan_in, 1/√fan_in), drawn from ChaCha12 seeded with `seed` in the order layer-1 weight
// (row-major), layer-1 bias, layer-2 weight, layer-2 bias. GraphSAGE layers read twice their
// input width (own row and neighbour mean side by side).
TwoLayerParams<float> initial_params(ModelType type, std::size_t in, std::size_t hidden,
                                     std::size_t classes, std::uint64_t seed);

template <class T>
Matrix<T> linear_values(const Matrix<T>& z, const Matrix<T>& w, const Matrix<T>& b) {
  return add_row_bias_rows(matmul_rows(z, w), b);
}

template <class T>
Var linear(Tape<T>& tape, Var z, Var w, Var b) {
  return add_row_bias(tape, matmul(tape, z, w), b);
}

// Plain GCN: logits = A·ReLU((A·X)·W1 + b1)·W2 + b2.
template <class T>
Matrix<T> gcn_forward(const TwoLayerParams<T>& p, const CsrAdjacency& a, const Matrix<T>& x) {
  const Matrix<T> p0 = sparse_adjacency_product(a, x);
  const Matrix<T> h = relu_values(linear_values(p0, p.weight1, p.bias1));
  const Matrix<T> p1 = sparse_adjacency_product(a, h);
  return linear_values(p1, p.weight2, p.bias2);
}

// GCN from the first layer's product Z1 = P0·W1 on.
template <class T>
Var gcn_forward_after(Tape<T>& tape, const ParamVars& p, const SparseOperand& a, Var z1) {
  const Var h = relu(tape, add_row_bias(tape, z1, p.bias1));
  const Var p1 = sparse_dense_product(tape, a, h);
  return linear(tape, p1, p.weight2, p.bias2);
}

template <class T>
Var gcn_forward(Tape<T>& tape, const ParamVars& p, const SparseOperand& a, Var x) {
  const Var p0 = sparse_dense_product(tape, a, x);
  return gcn_forward_after(tape, p, a, matmul(tape, p0, p.weight1));
}

// Plain GraphSAGE: H = ReLU([X | R·X]·W1 + b1), logits = [H | R·H]·W2 + b2.
template <class T>
Matrix<T> graphsage_forward(const TwoLayerParams<T>& p, const CsrAdjacency& r, const Matrix<T>& x) {
  const Matrix<T> c0 = concat_cols_values(x, sparse_adjacency_product(r, x));
  const Matrix<T> h = relu_values(linear_values(c0, p.weight1, p.bias1));
  const Matrix<T> c1 = concat_cols_values(h, sparse_adjacency_product(r, h));
  return linear_values(c1, p.weight2, p.bias2);
}

// GraphSAGE from the first layer's product Z1 = C0·W1 on.
template <class T>
Var graphsage_forward_after(Tape<T>& tape, const ParamVars& p, const SparseOperand& r, Var z1) {
  const Var h = relu(tape, add_row_bias(tape, z1, p.bias1));
  const Var n1 = sparse_dense_product(tape, r, h);
  const Var c1 = concat_cols(tape, h, n1);
  return linear(tape, c1, p.weight2, p.bias2);
}

template <class T>
Var graphsage_forward(Tape<T>& tape, const ParamVars& p, const SparseOperand& r, Var x) {
  const Var n0 = sparse_dense_product(tape, r, x);
  const Var c0 = concat_cols(tape, x, n0);
  return graphsage_forward_after(tape, p, r, matmul(tape, c0, p.weight1));
}

template <class T>
Matrix<T> model_forward(ModelType type, const TwoLayerParams<T>& p, const CsrAdjacency& a,
                        const Matrix<T>& x) {
  return type == ModelType::Gcn ? gcn_forward(p, a, x) : graphsage_forward(p, a, x);
}

template <class T>
Var model_forward(Tape<T>& tape, ModelType type, const ParamVars& p, const SparseOperand& a, Var x) {
  return type == ModelType::Gcn ? gcn_forward(tape, p, a, x) : graphsage_forward(tape, p, a, x);
}

// The first layer's input, which depends only on the features and the graph operand (GCN
// P0 = A·X, GraphSAGE C0 = [X | R·X]), so training computes it once.
template <class T>
Matrix<T> first_layer_input(ModelType type, const CsrAdjacency& a, const Matrix<T>& x) {
  if (type == ModelType::Gcn) return sparse_adjacency_product(a, x);
  return concat_cols_values(x, sparse_adjacency_product(a, x));
}

// The tracked pass from that input (borrowed: it must outlive the tape); the same logits and
// gradients, bit for bit, as the whole pass from X.
template <class T>
Var model_forward_from_input(Tape<T>& tape, ModelType type, const ParamVars& p, const SparseOperand& a,
                             const Matrix<T>& input) {
  const Var z1 = matmul_borrowed(tape, input, p.weight1);
  return type == ModelType::Gcn ? gcn_forward_after(tape, p, a, z1)
                                : graphsage_forward_after(tape, p, a, z1);
}

// A model of either kind with its parameters.
class Gcn {
 public:
  Gcn(std::size_t in, std::size_t hidden, std::size_t classes, std::uint64_t seed)
      : params(initial_params(ModelType::Gcn, in, hidden, classes, seed)) {}
  explicit Gcn(TwoLayerParams<float> p) : params(std::move(p)) {}
  MatrixF forward(const MatrixF& x, const CsrAdjacency& a) const { return gcn_forward(params, a, x); }
  TwoLayerParams<float> params;
};

class GraphSage {
 public:
  GraphSage(std::size_t in, std::size_t hidden, std::size_t classes, std::uint64_t seed)
      : params(initial_params(ModelType::GraphSage, in, hidden, classes, seed)) {}
  explicit GraphSage(TwoLayerParams<float> p) : params(std::move(p)) {}
  MatrixF forward(const MatrixF& x, const CsrAdjacency& r) const { return graphsage_forward(params, r, x); }
  TwoLayerParams<float> params;
};

}  // namespace lumivale::ml
