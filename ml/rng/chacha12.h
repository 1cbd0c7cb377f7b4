// The ChaCha stream cipher as a seeded random generator: 12 rounds for our draws, the round count
// a parameter so that the block function can be checked against published 20-round vectors.
// A generator seeded with a number draws the same values on every run and every machine.
#pragma once

#include <array>
#include <cstdint>

namespace lumivale::ml {

class ChaCha {
 public:
  using Key = std::array<std::uint8_t, 32>;
  using Nonce = std::array<std::uint8_t, 12>;

  ChaCha(const Key& key, const Nonce& nonce, std::uint32_t counter, int rounds);

  // The key filled by eight PCG-32 outputs from `seed` (each four bytes, little-endian), nonce and
  // counter zero, 12 rounds.
  static ChaCha from_seed(std::uint64_t seed);

  // The next 32-bit word of the key stream.
  std::uint32_t next_u32();
  // A float uniform in [0, 1): the top 24 bits of a word times 2^-24.
  float next_unit_float() { return static_cast<float>(next_u32() >> 8) * 0x1p-24f; }
  // A float uniform in [lo, hi).
  float uniform(float lo, float hi) { return lo + (hi - lo) * next_unit_float(); }
  // An index uniform in [0, bound), bound > 0, without modulo bias.
  std::uint32_t below(std::uint32_t bound);

  // The 16 words of the block for the current counter (the counter is not advanced).
  std::array<std::uint32_t, 16> block() const;

 private:
  std::array<std::uint32_t, 16> input_{};
  std::array<std::uint32_t, 16> buffer_{};
  int rounds_;
  int used_ = 16;
};

}  // namespace lumivale::ml
