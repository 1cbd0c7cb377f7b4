#include "apoc/scalar_functions/random_draw.h"

#include "platform/random.h"

namespace lumivale::apoc::functions {
namespace {

constexpr std::uint64_t kMultiplier = 6364136223846793005ULL;
constexpr std::uint64_t kIncrement = 1442695040888963407ULL;

struct ThreadGenerator {
  bool seeded = false;
  std::uint64_t state = 0;
};
thread_local ThreadGenerator generator;

}  // namespace

std::uint64_t lcg_step(std::uint64_t x) noexcept { return x * kMultiplier + kIncrement; }

std::uint32_t random_draw() noexcept {
  if (!generator.seeded) {
    generator.state = platform::os_random_u64();
    generator.seeded = true;
  }
  generator.state = lcg_step(generator.state);
  return static_cast<std::uint32_t>(generator.state >> 33);
}

std::uint64_t random_below(std::uint64_t n) noexcept {
  const std::uint64_t d = random_draw();
  return d < n ? d : d % n;
}

void seed_random_draws_for_testing(std::uint64_t seed) noexcept {
  generator.state = seed;
  generator.seeded = true;
}

}  // namespace lumivale::apoc::functions
