#include "core/graph/vector/quantization.h"

#include <cmath>

#include "core/graph/vector/kernels.h"

namespace lumivale::core {

QuantizedVector quantize_vector(std::span<const float> v) {
  QuantizedVector out;
  out.codes.reserve(v.size());
  float s = dot_product(v, v);
  float inv = s > 0 ? 1.0f / std::sqrt(s) : 0.0f;
  std::int64_t sum_sq = 0;
  for (float x : v) {
    float scaled = x * inv * 127.0f;
    std::int8_t code = 0;
    if (!std::isnan(scaled)) {
      float r = std::round(scaled);
      if (r > 127.0f) r = 127.0f;
      if (r < -127.0f) r = -127.0f;
      code = static_cast<std::int8_t>(r);
    }
    out.codes.push_back(code);
    sum_sq += static_cast<std::int64_t>(code) * code;
  }
  out.code_norm = static_cast<float>(std::sqrt(static_cast<double>(sum_sq)));
  return out;
}

}  // namespace lumivale::core
