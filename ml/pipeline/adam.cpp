#include "ml/pipeline/adam.h"

#include <cmath>
#include <string>

#include "ml/error.h"

namespace lumivale::ml {

Adam::Adam(std::size_t parameters, AdamSettings settings) : settings_(settings), slots_(parameters) {}

void Adam::step(std::size_t slot, MatrixF& param, const MatrixF& grad, double learning_rate) {
  if (slot >= slots_.size())
    throw MlError(ErrorKind::Internal, "Adam has " + std::to_string(slots_.size()) +
                                           " parameter slots, not " + std::to_string(slot + 1));
  if (grad.rows() != param.rows() || grad.cols() != param.cols())
    throw MlError(ErrorKind::Internal, "a gradient of " + std::to_string(grad.rows()) + " x " +
                                           std::to_string(grad.cols()) + " for a parameter of " +
                                           std::to_string(param.rows()) + " x " +
                                           std::to_string(param.cols()));
  Slot& s = slots_[slot];
  if (s.t == 0) {
    s.m = MatrixF::Zero(param.rows(), param.cols());
    s.v = MatrixF::Zero(param.rows(), param.cols());
  } else if (s.m.rows() != param.rows() || s.m.cols() != param.cols()) {
    throw MlError(ErrorKind::Internal, "Adam slot " + std::to_string(slot) + " changed shape");
  }
  ++s.t;
  const float b1 = settings_.beta1, b2 = settings_.beta2, eps = settings_.epsilon;
  const auto t = static_cast<double>(s.t);
  // The bias corrections from the slot's own step count, in float like the moments.
  const float c1 = 1.0f - std::pow(b1, static_cast<float>(t));
  const float c2 = 1.0f - std::pow(b2, static_cast<float>(t));
  const auto lr = static_cast<float>(learning_rate);
  float* theta = param.data();
  const float* g = grad.data();
  float* m = s.m.data();
  float* v = s.v.data();
  for (Eigen::Index i = 0; i < param.size(); ++i) {
    m[i] = b1 * m[i] + (1.0f - b1) * g[i];
    v[i] = b2 * v[i] + (1.0f - b2) * (g[i] * g[i]);
    const float m_hat = m[i] / c1;
    const float v_hat = v[i] / c2;
    theta[i] -= lr * m_hat / (std::sqrt(v_hat) + eps);
  }
}

}  // namespace lumivale::ml
