// 8-bit quantization of vectors: for cosine indexes the components of the unit vector scaled by
// 127 and rounded, so traversal can compare one byte per component; for Euclidean indexes an
// affine code per vector (centre of its range plus a step), which the pass over every slot uses
// to choose the candidates it ranks again on the exact vectors.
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

// v ≈ offset + scale · codes, componentwise.
struct AffineCodes {
  std::vector<std::int8_t> codes;  // each in [−127, 127]
  float offset = 0;                // centre of the components' range
  float scale = 0;                 // half the range / 127; 0 when all components are equal
  float code_sum = 0;              // Σ codes
};

// Codes of `v`: round((vᵢ − offset) / scale), halves away from zero. A vector with a NaN or
// infinite component gets zero codes and a NaN offset, so every estimate built on it is NaN.
AffineCodes quantize_affine(std::span<const float> v);

}  // namespace lumivale::core
