// The draws of the random apoc.* functions: a 64-bit generator per thread, seeded once from the
// operating system's random source, so two threads draw different sequences and no draw can be
// predicted from the clock.
#pragma once

#include <cstdint>

namespace lumivale::apoc::functions {

// One draw, below 2^31: the top 31 bits of the generator's next value.
std::uint32_t random_draw() noexcept;
// A draw reduced below n (n > 0): the draw itself when it is less, else the draw modulo n.
std::uint64_t random_below(std::uint64_t n) noexcept;
// One step of the generator used inside a shuffle: x = x * a + c (mod 2^64).
std::uint64_t lcg_step(std::uint64_t x) noexcept;

// Test hook: restarts the calling thread's generator from `seed`.
void seed_random_draws_for_testing(std::uint64_t seed) noexcept;

}  // namespace lumivale::apoc::functions
