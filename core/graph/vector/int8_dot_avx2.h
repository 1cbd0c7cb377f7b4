// The AVX2 integer dot products, inlinable into other AVX2 functions (the distance loops of the
// HNSW graph) as well as behind the dispatched kernel. Include only from .cpp files on x86-64.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace lumivale::core::detail {

// Σ aᵢ·bᵢ, exact. |a| (unsigned) times b carrying a's sign: each 16-bit pair sum stays within
// ±2·127², so the saturating multiply-add is exact while codes avoid −128.
__attribute__((target("avx2,fma"), always_inline)) inline std::int32_t int8_dot_avx2_raw(
    const std::int8_t* a, const std::int8_t* b, std::size_t n) {
  __m256i acc = _mm256_setzero_si256();
  const __m256i ones = _mm256_set1_epi16(1);
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
    __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
    __m256i pairs = _mm256_maddubs_epi16(_mm256_sign_epi8(va, va), _mm256_sign_epi8(vb, va));
    acc = _mm256_add_epi32(acc, _mm256_madd_epi16(pairs, ones));
  }
  for (; i + 16 <= n; i += 16) {
    __m256i va = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)));
    __m256i vb = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)));
    acc = _mm256_add_epi32(acc, _mm256_madd_epi16(va, vb));
  }
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
  std::int32_t sum = _mm_cvtsi128_si32(s);
  for (; i < n; ++i) sum += static_cast<std::int32_t>(a[i]) * b[i];
  return sum;
}

// Σ (aᵢ + 128)·bᵢ, exact: one instruction multiplies unsigned by signed bytes and sums four
// products into each 32-bit lane. Subtract 128·Σ bᵢ for Σ aᵢ·bᵢ.
__attribute__((target("avx512vnni,avx512vl,avx2,fma"), always_inline)) inline std::int32_t
biased_int8_dot_vnni_raw(const std::int8_t* a, const std::int8_t* b, std::size_t n) {
  const __m256i bias = _mm256_set1_epi8(static_cast<char>(0x80));
  __m256i acc0 = _mm256_setzero_si256(), acc1 = acc0;
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    __m256i a0 =
        _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i)), bias);
    __m256i a1 =
        _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i + 32)), bias);
    acc0 =
        _mm256_dpbusd_epi32(acc0, a0, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i)));
    acc1 = _mm256_dpbusd_epi32(acc1, a1,
                               _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i + 32)));
  }
  for (; i + 32 <= n; i += 32) {
    __m256i a0 =
        _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i)), bias);
    acc0 =
        _mm256_dpbusd_epi32(acc0, a0, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i)));
  }
  __m256i acc = _mm256_add_epi32(acc0, acc1);
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
  std::int32_t sum = _mm_cvtsi128_si32(s);
  for (; i < n; ++i) sum += (static_cast<std::int32_t>(a[i]) + 128) * b[i];
  return sum;
}

}  // namespace lumivale::core::detail
