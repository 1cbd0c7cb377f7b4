// A small reverse-mode layer: a tape of nodes in creation order, each with its value and a
// backward step that passes its gradient on to the nodes it was made from. backward(scalar) walks
// the tape once from the scalar down and accumulates gradients; since the walk order is the
// creation order, the sums of gradients are the same on every run.
//
// Written over the scalar type: float for training, double for checking gradients against
// finite differences.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ml/error.h"
#include "ml/tensor/matrix.h"

namespace lumivale::ml {

// A node of a tape, by position.
struct Var {
  std::size_t id = 0;
};

template <class T>
class Tape {
 public:
  // Receives the node's own gradient and adds its parents' shares with accumulate().
  using Backward = std::function<void(Tape&, const Matrix<T>&)>;

  // A parameter or input whose gradient is wanted.
  Var leaf(Matrix<T> value) { return push(std::move(value), true, nullptr); }
  // A value that carries no gradient (adjacency-free inputs, labels turned into numbers).
  Var constant(Matrix<T> value) { return push(std::move(value), false, nullptr); }

  // Appends the result of an operation; `back` is kept only when the result needs a gradient.
  Var push(Matrix<T> value, bool requires_grad, Backward back) {
    nodes_.push_back(Node{std::move(value), Matrix<T>(), requires_grad, requires_grad ? std::move(back) : nullptr});
    return Var{nodes_.size() - 1};
  }

  const Matrix<T>& value(Var v) const { return node(v).value; }
  bool requires_grad(Var v) const { return node(v).requires_grad; }
  std::size_t size() const { return nodes_.size(); }

  // The gradient of the last backward's scalar with respect to v (zeros where it did not reach).
  Matrix<T> grad(Var v) const {
    const Node& n = node(v);
    if (n.grad.size() == 0 && n.value.size() != 0) return Matrix<T>::Zero(n.value.rows(), n.value.cols());
    return n.grad;
  }

  void accumulate(Var v, const Matrix<T>& g) {
    Node& n = nodes_[v.id];
    if (!n.requires_grad) return;
    if (n.grad.size() == 0 && n.value.size() != 0)
      n.grad = g;
    else
      n.grad += g;
  }

  // Gradients of the 1 × 1 value `scalar` with respect to every node made before it.
  void backward(Var scalar) {
    const Node& s = node(scalar);
    if (s.value.rows() != 1 || s.value.cols() != 1)
      throw MlError(ErrorKind::Internal, "backward needs a 1 x 1 value, not " +
                                             std::to_string(s.value.rows()) + " x " +
                                             std::to_string(s.value.cols()));
    for (auto& n : nodes_) n.grad.resize(0, 0);
    nodes_[scalar.id].grad = Matrix<T>::Ones(1, 1);
    for (std::size_t i = scalar.id + 1; i-- > 0;) {
      Node& n = nodes_[i];
      if (!n.back || n.grad.size() == 0) continue;
      n.back(*this, n.grad);
    }
  }

 private:
  struct Node {
    Matrix<T> value;
    Matrix<T> grad;  // empty until something reaches the node
    bool requires_grad = false;
    Backward back;
  };

  const Node& node(Var v) const {
    if (v.id >= nodes_.size())
      throw MlError(ErrorKind::Internal, "node " + std::to_string(v.id) + " is not on this tape");
    return nodes_[v.id];
  }

  std::vector<Node> nodes_;
};

}  // namespace lumivale::ml
