#include "core/graph/vector/kernels.h"

#include <algorithm>
#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include "core/graph/vector/int8_dot_avx2.h"
#define LUMIVALE_X86 1
#endif

namespace lumivale::core {
namespace {

// 0 unknown, 1 portable, 2 vectorised. Every thread computes the same answer, so relaxed
// order is enough.
std::atomic<unsigned char> g_kernel_choice{0};
// The same for the 8-bit dot-product instructions: 0 unknown, 1 absent, 2 present.
std::atomic<unsigned char> g_dot_instructions{0};

}  // namespace

bool vector_dot_instructions() {
  unsigned char present = g_dot_instructions.load(std::memory_order_relaxed);
  if (present == 0) {
#ifdef LUMIVALE_X86
    bool ok = vector_kernels_accelerated() && __builtin_cpu_supports("avx512vnni") &&
              __builtin_cpu_supports("avx512vl");
#else
    bool ok = false;
#endif
    present = ok ? 2 : 1;
    g_dot_instructions.store(present, std::memory_order_relaxed);
  }
  return present == 2;
}

CodeQuery::CodeQuery(std::span<const std::int8_t> c)
    : codes(c.begin(), c.end()), magnitude(c.size()), biased(c.size()) {
  for (std::size_t d = 0; d < c.size(); ++d) {
    magnitude[d] = static_cast<std::uint8_t>(c[d] < 0 ? -c[d] : c[d]);
    biased[d] = static_cast<std::uint8_t>(c[d] + 128);
  }
}

void code_dots_portable(const CodeQuery& query, const std::int8_t* codes, const std::int32_t*,
                        std::size_t count, std::int32_t* out) {
  const std::size_t n = query.codes.size();
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = int8_dot_portable(query.codes, {codes + i * n, n});
  }
}

bool vector_kernels_accelerated() {
  unsigned char choice = g_kernel_choice.load(std::memory_order_relaxed);
  if (choice == 0) {
#ifdef LUMIVALE_X86
    __builtin_cpu_init();
    bool ok = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    bool ok = false;
#endif
    choice = ok ? 2 : 1;
    g_kernel_choice.store(choice, std::memory_order_relaxed);
  }
  return choice == 2;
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

namespace {

// |a| (unsigned) times b carrying a's sign, summed in pairs and then in fours: exact while
// codes avoid −128.
__attribute__((target("avx2,fma"), always_inline)) inline __m256i signed_products(
    __m256i magnitude, __m256i sign, const std::int8_t* at, __m256i ones) {
  __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  return _mm256_madd_epi16(_mm256_maddubs_epi16(magnitude, _mm256_sign_epi8(b, sign)), ones);
}

// The four lanes' sums of a0..a3, in order.
__attribute__((target("avx2,fma"), always_inline)) inline __m128i fold_four(__m256i a0, __m256i a1,
                                                                            __m256i a2,
                                                                            __m256i a3) {
  __m256i folded = _mm256_hadd_epi32(_mm256_hadd_epi32(a0, a1), _mm256_hadd_epi32(a2, a3));
  return _mm_add_epi32(_mm256_castsi256_si128(folded), _mm256_extracti128_si256(folded, 1));
}

__attribute__((target("avx2,fma"), always_inline)) inline __m256i load(const void* at) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(at));
}

// Σ query[d]·codes[d] over the components past the last whole 32-byte chunk.
template <class Query>
std::int32_t tail_products(const Query* query, const std::int8_t* codes, std::size_t from,
                           std::size_t to) {
  std::int32_t sum = 0;
  for (std::size_t d = from; d < to; ++d) sum += std::int32_t{query[d]} * codes[d];
  return sum;
}

}  // namespace

// Four slots at a time, so each query chunk is loaded once for four stored ones.
__attribute__((target("avx2,fma"))) void code_dots_avx2(const CodeQuery& query,
                                                        const std::int8_t* codes,
                                                        const std::int32_t*, std::size_t count,
                                                        std::int32_t* out) {
  const std::size_t dimension = query.codes.size();
  const std::size_t whole = dimension / 32 * 32;
  const std::int8_t* q = query.codes.data();
  const std::uint8_t* magnitudes = query.magnitude.data();
  const __m256i ones = _mm256_set1_epi16(1);
  auto tail = [&](const std::int8_t* slot_codes) {
    return tail_products(q, slot_codes, whole, dimension);
  };
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const std::int8_t* c0 = codes + i * dimension;
    const std::int8_t* c1 = c0 + dimension;
    const std::int8_t* c2 = c1 + dimension;
    const std::int8_t* c3 = c2 + dimension;
    __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
    for (std::size_t d = 0; d < whole; d += 32) {
      __m256i magnitude = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(magnitudes + d));
      __m256i sign = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + d));
      a0 = _mm256_add_epi32(a0, signed_products(magnitude, sign, c0 + d, ones));
      a1 = _mm256_add_epi32(a1, signed_products(magnitude, sign, c1 + d, ones));
      a2 = _mm256_add_epi32(a2, signed_products(magnitude, sign, c2 + d, ones));
      a3 = _mm256_add_epi32(a3, signed_products(magnitude, sign, c3 + d, ones));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), fold_four(a0, a1, a2, a3));
    if (whole != dimension) {
      out[i] += tail(c0);
      out[i + 1] += tail(c1);
      out[i + 2] += tail(c2);
      out[i + 3] += tail(c3);
    }
  }
  for (; i < count; ++i) out[i] = detail::int8_dot_avx2_raw(q, codes + i * dimension, dimension);
}

// One instruction multiplies unsigned by signed bytes and adds each four products into a 32-bit
// lane, without the 16-bit step that saturates. The query is taken biased by 128 (unsigned), so
// Σ (qᵢ + 128)·cᵢ − 128·Σ cᵢ is the product sought. Eight slots at a time keep eight independent
// chains of that instruction in flight.
__attribute__((target("avx512vnni,avx512vl,avx2,fma"))) void code_dots_vnni(
    const CodeQuery& query, const std::int8_t* codes, const std::int32_t* code_sums,
    std::size_t count, std::int32_t* out) {
  const std::size_t dimension = query.codes.size();
  const std::size_t whole = dimension / 32 * 32;
  const std::uint8_t* biased = query.biased.data();
  auto tail = [&](const std::int8_t* slot_codes) {
    return tail_products(biased, slot_codes, whole, dimension);
  };
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const std::int8_t* c = codes + i * dimension;
    const std::size_t n = dimension;
    // Named accumulators: an array would be kept in memory, each step waiting on a store.
    __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
    __m256i a4 = a0, a5 = a0, a6 = a0, a7 = a0;
    for (std::size_t d = 0; d < whole; d += 32) {
      const __m256i q = load(biased + d);
      const std::int8_t* at = c + d;
      a0 = _mm256_dpbusd_epi32(a0, q, load(at));
      a1 = _mm256_dpbusd_epi32(a1, q, load(at + n));
      a2 = _mm256_dpbusd_epi32(a2, q, load(at + 2 * n));
      a3 = _mm256_dpbusd_epi32(a3, q, load(at + 3 * n));
      a4 = _mm256_dpbusd_epi32(a4, q, load(at + 4 * n));
      a5 = _mm256_dpbusd_epi32(a5, q, load(at + 5 * n));
      a6 = _mm256_dpbusd_epi32(a6, q, load(at + 6 * n));
      a7 = _mm256_dpbusd_epi32(a7, q, load(at + 7 * n));
    }
    const __m256i sums = _mm256_set_m128i(fold_four(a4, a5, a6, a7), fold_four(a0, a1, a2, a3));
    const __m256i bias = _mm256_slli_epi32(load(code_sums + i), 7);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_sub_epi32(sums, bias));
    if (whole != dimension) {
      for (std::size_t s = 0; s < 8; ++s) out[i + s] += tail(c + s * dimension);
    }
  }
  for (; i < count; ++i) {
    const std::int8_t* c = codes + i * dimension;
    __m256i a = _mm256_setzero_si256();
    for (std::size_t d = 0; d < whole; d += 32)
      a = _mm256_dpbusd_epi32(a, load(biased + d), load(c + d));
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    out[i] = _mm_cvtsi128_si32(s) + tail(c) - 128 * code_sums[i];
  }
}

#else

void code_dots_avx2(const CodeQuery& query, const std::int8_t* codes, const std::int32_t* code_sums,
                    std::size_t count, std::int32_t* out) {
  code_dots_portable(query, codes, code_sums, count, out);
}
void code_dots_vnni(const CodeQuery& query, const std::int8_t* codes, const std::int32_t* code_sums,
                    std::size_t count, std::int32_t* out) {
  code_dots_portable(query, codes, code_sums, count, out);
}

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

CodeDotsKernel code_dots_kernel() {
  if (vector_dot_instructions()) return code_dots_vnni;
  return vector_kernels_accelerated() ? code_dots_avx2 : code_dots_portable;
}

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

}  // namespace lumivale::core
