// The Adam optimiser of candidate training: constant learning rate, no weight decay, no gradient
// clipping, bias-corrected moments held per parameter. All arithmetic is in float, element by
// element, so an update does not depend on the number of workers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ml/tensor/matrix.h"

namespace lumivale::ml {

struct AdamSettings {
  float beta1 = 0.9f;
  float beta2 = 0.999f;
  float epsilon = 1e-5f;
};

class Adam {
 public:
  // One slot of moments per parameter, in the order the steps name them.
  explicit Adam(std::size_t parameters, AdamSettings settings = {});

  // Slot `slot`'s t-th step (t counted per slot from 1):
  //   m = β1·m + (1 − β1)·g,  v = β2·v + (1 − β2)·g²,
  //   θ −= lr · (m / (1 − β1^t)) / (√(v / (1 − β2^t)) + ε).
  // The first step of a slot sizes its moments after the parameter; a later step with another
  // shape is a caller's fault (MlError, Internal).
  void step(std::size_t slot, MatrixF& param, const MatrixF& grad, double learning_rate);

  std::uint64_t steps(std::size_t slot) const { return slots_.at(slot).t; }
  const MatrixF& first_moment(std::size_t slot) const { return slots_.at(slot).m; }
  const MatrixF& second_moment(std::size_t slot) const { return slots_.at(slot).v; }

 private:
  struct Slot {
    MatrixF m, v;
    std::uint64_t t = 0;
  };
  AdamSettings settings_;
  std::vector<Slot> slots_;
};

}  // namespace lumivale::ml
