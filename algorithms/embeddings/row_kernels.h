// The element-wise row operations of the embedding algorithms, four floats at a time. Each element
// is computed exactly as the plain loop would (one multiply, one add, no fused step), so the
// results are the same bits; only the sums over a row (a dot product, a sum of squares) stay in
// column order in the callers.
#pragma once

#include <cstdint>
#include <cstring>

namespace lumivale::algorithms::embeddings {

using Float4 = float __attribute__((vector_size(16)));

inline Float4 load4(const float* p) {
  Float4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store4(float* p, Float4 v) { std::memcpy(p, &v, sizeof v); }
inline Float4 splat4(float x) { return Float4{x, x, x, x}; }

// row[i] += factor * source[i]; the two rows must not overlap.
inline void add_scaled(float* __restrict row, const float* __restrict source, float factor,
                       std::uint64_t d) {
  const Float4 f = splat4(factor);
  std::uint64_t i = 0;
  for (; i + 8 <= d; i += 8) {
    store4(row + i, load4(row + i) + f * load4(source + i));
    store4(row + i + 4, load4(row + i + 4) + f * load4(source + i + 4));
  }
  for (; i < d; ++i) row[i] += factor * source[i];
}

// row[i] += source[i]; the two rows must not overlap.
inline void add_row(float* __restrict row, const float* __restrict source, std::uint64_t d) {
  std::uint64_t i = 0;
  for (; i + 8 <= d; i += 8) {
    store4(row + i, load4(row + i) + load4(source + i));
    store4(row + i + 4, load4(row + i + 4) + load4(source + i + 4));
  }
  for (; i < d; ++i) row[i] += source[i];
}

// row[i] *= factor.
inline void scale_row(float* row, float factor, std::uint64_t d) {
  const Float4 f = splat4(factor);
  std::uint64_t i = 0;
  for (; i + 4 <= d; i += 4) store4(row + i, load4(row + i) * f);
  for (; i < d; ++i) row[i] *= factor;
}

// Asks for a row to be brought into the cache.
inline void prefetch_row(const void* row, std::uint64_t bytes) {
  const char* p = static_cast<const char*>(row);
  for (std::uint64_t offset = 0; offset < bytes; offset += 64) __builtin_prefetch(p + offset);
}

// The sum of the squares of a row, added in column order.
inline float sum_of_squares(const float* row, std::uint64_t d) {
  float ss = 0.0F;
  for (std::uint64_t i = 0; i < d; ++i) ss += row[i] * row[i];
  return ss;
}

}  // namespace lumivale::algorithms::embeddings
