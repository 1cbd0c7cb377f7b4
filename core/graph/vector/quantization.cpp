#include "core/graph/vector/quantization.h"

#include <algorithm>
#include <cmath>
#include <limits>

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

AffineCodes quantize_affine(std::span<const float> v) {
  AffineCodes out;
  out.codes.assign(v.size(), 0);
  if (v.empty()) return out;
  float low = v[0], high = v[0];
  for (float x : v) {
    if (!std::isfinite(x)) {
      out.offset = std::numeric_limits<float>::quiet_NaN();
      return out;
    }
    low = std::min(low, x);
    high = std::max(high, x);
  }
  // Halves first: high − low may overflow where each half does not.
  out.offset = low * 0.5f + high * 0.5f;
  const float half = high * 0.5f - low * 0.5f;
  if (!(half > 0)) return out;
  out.scale = half / 127.0f;
  const float inverse = 127.0f / half;
  std::int32_t sum = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    float r = std::round((v[i] - out.offset) * inverse);
    r = std::clamp(r, -127.0f, 127.0f);
    out.codes[i] = static_cast<std::int8_t>(r);
    sum += out.codes[i];
  }
  out.code_sum = static_cast<float>(sum);
  return out;
}

}  // namespace lumivale::core
