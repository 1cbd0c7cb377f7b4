#include "ml/rng/chacha12.h"

#include "ml/rng/pcg32.h"

namespace lumivale::ml {
namespace {

std::uint32_t load_le(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

std::uint32_t rotl(std::uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

void quarter_round(std::array<std::uint32_t, 16>& x, int a, int b, int c, int d) {
  x[a] += x[b]; x[d] ^= x[a]; x[d] = rotl(x[d], 16);
  x[c] += x[d]; x[b] ^= x[c]; x[b] = rotl(x[b], 12);
  x[a] += x[b]; x[d] ^= x[a]; x[d] = rotl(x[d], 8);
  x[c] += x[d]; x[b] ^= x[c]; x[b] = rotl(x[b], 7);
}

}  // namespace

ChaCha::ChaCha(const Key& key, const Nonce& nonce, std::uint32_t counter, int rounds)
    : rounds_(rounds) {
  input_[0] = 0x61707865;
  input_[1] = 0x3320646e;
  input_[2] = 0x79622d32;
  input_[3] = 0x6b206574;
  for (int i = 0; i < 8; ++i) input_[4 + i] = load_le(key.data() + 4 * i);
  input_[12] = counter;
  for (int i = 0; i < 3; ++i) input_[13 + i] = load_le(nonce.data() + 4 * i);
}

ChaCha ChaCha::from_seed(std::uint64_t seed) {
  Pcg32 pcg(seed);
  Key key{};
  for (int i = 0; i < 8; ++i) {
    const std::uint32_t v = pcg.next();
    for (int b = 0; b < 4; ++b) key[4 * i + b] = static_cast<std::uint8_t>(v >> (8 * b));
  }
  return ChaCha(key, Nonce{}, 0, 12);
}

std::array<std::uint32_t, 16> ChaCha::block() const {
  std::array<std::uint32_t, 16> x = input_;
  for (int r = 0; r < rounds_; r += 2) {
    quarter_round(x, 0, 4, 8, 12);
    quarter_round(x, 1, 5, 9, 13);
    quarter_round(x, 2, 6, 10, 14);
    quarter_round(x, 3, 7, 11, 15);
    quarter_round(x, 0, 5, 10, 15);
    quarter_round(x, 1, 6, 11, 12);
    quarter_round(x, 2, 7, 8, 13);
    quarter_round(x, 3, 4, 9, 14);
  }
  for (int i = 0; i < 16; ++i) x[i] += input_[i];
  return x;
}

std::uint32_t ChaCha::next_u32() {
  if (used_ == 16) {
    buffer_ = block();
    // The counter runs on into the nonce's first word, a 64-bit block counter.
    if (++input_[12] == 0) ++input_[13];
    used_ = 0;
  }
  return buffer_[used_++];
}

std::uint32_t ChaCha::below(std::uint32_t bound) {
  // Lemire's multiply-and-reject: uniform without a division on the common path.
  std::uint64_t m = std::uint64_t{next_u32()} * bound;
  auto low = static_cast<std::uint32_t>(m);
  if (low < bound) {
    const std::uint32_t threshold = static_cast<std::uint32_t>(-bound) % bound;
    while (low < threshold) {
      m = std::uint64_t{next_u32()} * bound;
      low = static_cast<std::uint32_t>(m);
    }
  }
  return static_cast<std::uint32_t>(m >> 32);
}

}  // namespace lumivale::ml
