// PCG-32 (XSH-RR output), used to spread a 64-bit seed into a ChaCha key.
#pragma once

#include <cstdint>

namespace lumivale::ml {

class Pcg32 {
 public:
  explicit Pcg32(std::uint64_t state) : state_(state) {}

  // Advances the state, then outputs from the new state.
  std::uint32_t next() {
    state_ = state_ * 6364136223846793005ULL + 11634580027462260723ULL;
    const auto xorshifted = static_cast<std::uint32_t>(((state_ >> 18) ^ state_) >> 27);
    const auto rot = static_cast<std::uint32_t>(state_ >> 59);
    return (xorshifted >> rot) | (xorshifted << ((32 - rot) & 31));
  }

 private:
  std::uint64_t state_;
};

}  // namespace lumivale::ml
