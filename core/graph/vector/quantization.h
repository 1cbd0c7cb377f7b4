// 8-bit quantization of vectors for cosine indexes: components of the unit vector scaled by
// 127 and rounded, so traversal can compare one byte per component.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace lumivale::core {

struct QuantizedVector {
  std::vector<std::int8_t> codes;  // each in [−127, 127]; NaN components give 0
  float code_norm = 0;             // Euclidean length of `codes`
};

// Codes of `v`: round(vᵢ / ‖v‖ · 127), halves away from zero; all zero when ‖v‖ is 0.
QuantizedVector quantize_vector(std::span<const float> v);

}  // namespace lumivale::core
