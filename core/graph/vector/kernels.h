// Distance kernels of vector indexes. Each has a portable form and an AVX2+FMA form picked at
// run time (the processor check is cached process-wide); the two differ only in the order of
// floating-point summation. All kernels work over the first min(|a|, |b|) components.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace lumivale::core {

// Σ aᵢ·bᵢ with f32 accumulation.
float dot_product(std::span<const float> a, std::span<const float> b);
// Σ (aᵢ − bᵢ)² with f32 accumulation.
float squared_l2(std::span<const float> a, std::span<const float> b);

// A query's codes in the forms the block kernels below read.
struct CodeQuery {
  explicit CodeQuery(std::span<const std::int8_t> codes);
  std::vector<std::int8_t> codes;
  std::vector<std::uint8_t> magnitude;  // |codesᵢ|
  std::vector<std::uint8_t> biased;     // codesᵢ + 128
};

// out[i] = Σ_d query.codes[d] · codes[i·n + d] for each i < count, n = |query.codes|, exact;
// code_sums[i] must hold Σ_d codes[i·n + d]. Stored codes avoid −128.
using CodeDotsKernel = void (*)(const CodeQuery& query, const std::int8_t* codes,
                                const std::int32_t* code_sums, std::size_t count,
                                std::int32_t* out);
void code_dots_portable(const CodeQuery& query, const std::int8_t* codes,
                        const std::int32_t* code_sums, std::size_t count, std::int32_t* out);
void code_dots_avx2(const CodeQuery& query, const std::int8_t* codes, const std::int32_t* code_sums,
                    std::size_t count, std::int32_t* out);
// Only when vector_dot_instructions() is true.
void code_dots_vnni(const CodeQuery& query, const std::int8_t* codes, const std::int32_t* code_sums,
                    std::size_t count, std::int32_t* out);
// The fastest form this processor runs.
CodeDotsKernel code_dots_kernel();
// True when this processor has the 8-bit dot-product instructions on 256-bit registers.
bool vector_dot_instructions();

using FloatKernel = float (*)(std::span<const float>, std::span<const float>);
using Int8Kernel = std::int32_t (*)(std::span<const std::int8_t>, std::span<const std::int8_t>);

// The forms this processor runs, for hot loops that keep the choice in hand.
FloatKernel dot_product_kernel();
FloatKernel squared_l2_kernel();
Int8Kernel int8_dot_kernel();

// True when this processor runs the vectorised kernels (AVX2 with fused multiply-add).
bool vector_kernels_accelerated();

// The two forms, callable directly so tests and benchmarks can compare them. The *_avx2 forms
// must only be called when vector_kernels_accelerated() is true.
float dot_product_portable(std::span<const float> a, std::span<const float> b);
float squared_l2_portable(std::span<const float> a, std::span<const float> b);
std::int32_t int8_dot_portable(std::span<const std::int8_t> a, std::span<const std::int8_t> b);
float dot_product_avx2(std::span<const float> a, std::span<const float> b);
float squared_l2_avx2(std::span<const float> a, std::span<const float> b);
std::int32_t int8_dot_avx2(std::span<const std::int8_t> a, std::span<const std::int8_t> b);

}  // namespace lumivale::core
