// Gradients of a tape against central finite differences, in double.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "ml/tensor/tape.h"

namespace lumivale::ml {

struct GradientCheck {
  double loss = 0;
  // Per leaf ‖analytic − numeric‖ / (‖analytic‖ + ‖numeric‖), 0 when both vanish.
  std::vector<double> relative_errors;
  double max_relative_error() const {
    return relative_errors.empty() ? 0 : *std::max_element(relative_errors.begin(), relative_errors.end());
  }
};

// `build(tape, leaves)` records a 1 × 1 value from the leaves (made from `values`, in order).
template <class Build>
GradientCheck gradient_check(const std::vector<MatrixD>& values, const Build& build, double step = 1e-6) {
  auto evaluate = [&](const std::vector<MatrixD>& at, std::vector<MatrixD>* grads) {
    Tape<double> tape;
    std::vector<Var> leaves;
    for (const auto& v : at) leaves.push_back(tape.leaf(v));
    const Var out = build(tape, leaves);
    const double value = tape.value(out)(0, 0);
    if (grads) {
      tape.backward(out);
      for (const auto& l : leaves) grads->push_back(tape.grad(l));
    }
    return value;
  };
  GradientCheck result;
  std::vector<MatrixD> analytic;
  result.loss = evaluate(values, &analytic);
  std::vector<MatrixD> moved = values;
  for (std::size_t i = 0; i < values.size(); ++i) {
    MatrixD numeric(values[i].rows(), values[i].cols());
    for (Eigen::Index k = 0; k < values[i].size(); ++k) {
      const double original = values[i].data()[k];
      moved[i].data()[k] = original + step;
      const double up = evaluate(moved, nullptr);
      moved[i].data()[k] = original - step;
      const double down = evaluate(moved, nullptr);
      moved[i].data()[k] = original;
      numeric.data()[k] = (up - down) / (2 * step);
    }
    const double diff = (analytic[i] - numeric).norm();
    const double scale = analytic[i].norm() + numeric.norm();
    result.relative_errors.push_back(scale == 0 ? 0 : diff / scale);
  }
  return result;
}

}  // namespace lumivale::ml
