#include "core/graph/vector/kernels.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include "core/graph/vector/int8_dot_avx2.h"
#define LUMIVALE_X86 1
#endif

namespace lumivale::core {
namespace {

// 0 unknown, 1 portable, 2 vectorised. Every thread computes the same answer, so a plain byte
// written without synchronisation is enough.
unsigned char g_kernel_choice = 0;

}  // namespace

bool vector_kernels_accelerated() {
  if (g_kernel_choice == 0) {
#ifdef LUMIVALE_X86
    __builtin_cpu_init();
    bool ok = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    bool ok = false;
#endif
    g_kernel_choice = ok ? 2 : 1;
  }
  return g_kernel_choice == 2;
}

float dot_product_portable(std::span<const float> a, std::span<const float> b) {
  const std::size_t n = std::min(a.size(), b.size());
  float acc[8] = {};
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    for (int l = 0; l < 8; ++l) acc[l] += a[i + l] * b[i + l];
  }
  float sum = ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
  for (; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

float squared_l2_portable(std::span<const float> a, std::span<const float> b) {
  const std::size_t n = std::min(a.size(), b.size());
  float acc[8] = {};
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    for (int l = 0; l < 8; ++l) {
      float d = a[i + l] - b[i + l];
      acc[l] += d * d;
    }
  }
  float sum = ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
  for (; i < n; ++i) {
    float d = a[i] - b[i];
    sum += d * d;
  }
  return sum;
}

std::int32_t int8_dot_portable(std::span<const std::int8_t> a, std::span<const std::int8_t> b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::int32_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += static_cast<std::int32_t>(a[i]) * b[i];
  return sum;
}

#ifdef LUMIVALE_X86

namespace {

__attribute__((target("avx2,fma"))) float horizontal_sum(__m256 v) {
  __m128 lo = _mm256_castps256_ps128(v);
  __m128 hi = _mm256_extractf128_ps(v, 1);
  __m128 s = _mm_add_ps(lo, hi);
  s = _mm_add_ps(s, _mm_movehl_ps(s, s));
  s = _mm_add_ss(s, _mm_shuffle_ps(s, s, 0x55));
  return _mm_cvtss_f32(s);
}

}  // namespace

__attribute__((target("avx2,fma"))) float dot_product_avx2(std::span<const float> a,
                                                           std::span<const float> b) {
  const std::size_t n = std::min(a.size(), b.size());
  // Four independent chains keep the fused multiply-adds from waiting on each other.
  __m256 acc0 = _mm256_setzero_ps(), acc1 = _mm256_setzero_ps();
  __m256 acc2 = _mm256_setzero_ps(), acc3 = _mm256_setzero_ps();
  const float* pa = a.data();
  const float* pb = b.data();
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(pa + i), _mm256_loadu_ps(pb + i), acc0);
    acc1 = _mm256_fmadd_ps(_mm256_loadu_ps(pa + i + 8), _mm256_loadu_ps(pb + i + 8), acc1);
    acc2 = _mm256_fmadd_ps(_mm256_loadu_ps(pa + i + 16), _mm256_loadu_ps(pb + i + 16), acc2);
    acc3 = _mm256_fmadd_ps(_mm256_loadu_ps(pa + i + 24), _mm256_loadu_ps(pb + i + 24), acc3);
  }
  for (; i + 8 <= n; i += 8) {
    acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(pa + i), _mm256_loadu_ps(pb + i), acc0);
  }
  float sum = horizontal_sum(_mm256_add_ps(_mm256_add_ps(acc0, acc1), _mm256_add_ps(acc2, acc3)));
  for (; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

__attribute__((target("avx2,fma"))) float squared_l2_avx2(std::span<const float> a,
                                                          std::span<const float> b) {
  const std::size_t n = std::min(a.size(), b.size());
  __m256 acc0 = _mm256_setzero_ps();
  __m256 acc1 = _mm256_setzero_ps();
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m256 d0 = _mm256_sub_ps(_mm256_loadu_ps(a.data() + i), _mm256_loadu_ps(b.data() + i));
    __m256 d1 = _mm256_sub_ps(_mm256_loadu_ps(a.data() + i + 8), _mm256_loadu_ps(b.data() + i + 8));
    acc0 = _mm256_fmadd_ps(d0, d0, acc0);
    acc1 = _mm256_fmadd_ps(d1, d1, acc1);
  }
  for (; i + 8 <= n; i += 8) {
    __m256 d0 = _mm256_sub_ps(_mm256_loadu_ps(a.data() + i), _mm256_loadu_ps(b.data() + i));
    acc0 = _mm256_fmadd_ps(d0, d0, acc0);
  }
  float sum = horizontal_sum(_mm256_add_ps(acc0, acc1));
  for (; i < n; ++i) {
    float d = a[i] - b[i];
    sum += d * d;
  }
  return sum;
}

__attribute__((target("avx2,fma"))) std::int32_t int8_dot_avx2(std::span<const std::int8_t> a,
                                                               std::span<const std::int8_t> b) {
  return detail::int8_dot_avx2_raw(a.data(), b.data(), std::min(a.size(), b.size()));
}

#else

float dot_product_avx2(std::span<const float> a, std::span<const float> b) {
  return dot_product_portable(a, b);
}
float squared_l2_avx2(std::span<const float> a, std::span<const float> b) {
  return squared_l2_portable(a, b);
}
std::int32_t int8_dot_avx2(std::span<const std::int8_t> a, std::span<const std::int8_t> b) {
  return int8_dot_portable(a, b);
}

#endif

FloatKernel dot_product_kernel() {
  return vector_kernels_accelerated() ? dot_product_avx2 : dot_product_portable;
}
FloatKernel squared_l2_kernel() {
  return vector_kernels_accelerated() ? squared_l2_avx2 : squared_l2_portable;
}
Int8Kernel int8_dot_kernel() {
  return vector_kernels_accelerated() ? int8_dot_avx2 : int8_dot_portable;
}

float dot_product(std::span<const float> a, std::span<const float> b) {
  return vector_kernels_accelerated() ? dot_product_avx2(a, b) : dot_product_portable(a, b);
}

float squared_l2(std::span<const float> a, std::span<const float> b) {
  return vector_kernels_accelerated() ? squared_l2_avx2(a, b) : squared_l2_portable(a, b);
}

std::int32_t int8_dot(std::span<const std::int8_t> a, std::span<const std::int8_t> b) {
  return vector_kernels_accelerated() ? int8_dot_avx2(a, b) : int8_dot_portable(a, b);
}

}  // namespace lumivale::core
