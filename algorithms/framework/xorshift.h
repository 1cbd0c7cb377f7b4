// The xorshift64* generator every seeded algorithm draws from: a 64-bit state (0 replaced by 1),
// shifts 12, 25 and 27, output multiplied by 0x2545F4914F6CDD1D. Small, fast and reproducible
// from a seed, which is all the sampling and simulation steps need of it.
#pragma once

#include <cstdint>

namespace lumivale::algorithms {

class XorShift64Star {
 public:
  explicit XorShift64Star(std::uint64_t seed) : state_(seed == 0 ? 1 : seed) {}

  static constexpr std::uint64_t kMultiplier = 0x2545F4914F6CDD1DULL;

  // The state transition alone, for hashes that apply it to a value of their own (0 stays 0).
  static constexpr std::uint64_t step(std::uint64_t x) {
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    return x;
  }

  std::uint64_t next() {
    state_ = step(state_);
    return state_ * kMultiplier;
  }

  std::uint64_t state() const { return state_; }

 private:
  std::uint64_t state_;
};

}  // namespace lumivale::algorithms
