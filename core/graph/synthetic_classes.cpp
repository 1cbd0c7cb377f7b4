#include "core/graph/synthetic_classes.h"

#include <stdexcept>

namespace lumivale::core {
namespace {

// SplitMix64: small, fast and fully specified.
struct SplitMix {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1) from the top 24 bits.
  float unit() { return static_cast<float>(next() >> 40) * 0x1p-24f; }
  std::uint64_t below(std::uint64_t bound) { return next() % bound; }
};

}  // namespace

SyntheticClasses synthetic_classes(std::uint64_t nodes, std::uint32_t classes, std::uint64_t seed) {
  if (classes == 0) throw std::invalid_argument("synthetic classes need at least one class");
  if (nodes >= (std::uint64_t{1} << 32)) throw std::invalid_argument("synthetic classes hold fewer than 2^32 nodes");
  SyntheticClasses g;
  g.nodes = nodes;
  g.classes = classes;
  SplitMix rng{seed};
  const std::uint32_t width = SyntheticClasses::kFeatureWidth;
  g.features.resize(nodes * width);
  g.labels.resize(nodes);
  for (std::uint64_t i = 0; i < nodes; ++i) {
    const auto c = static_cast<std::uint32_t>(i % classes);
    g.labels[i] = static_cast<std::int32_t>(c);
    for (std::uint32_t f = 0; f < width; ++f) {
      // Class means spread over [−1, 1] per feature; noise of the sum of two uniforms (±0.6).
      const float mean = static_cast<float>((c * 7 + f * 3) % 9) * 0.25f - 1.0f;
      const float noise = (rng.unit() + rng.unit() - 1.0f) * 0.6f;
      g.features[i * width + f] = mean + noise;
    }
  }
  const std::uint64_t per_class = nodes / classes;
  g.relationships.reserve(nodes * SyntheticClasses::kRelationshipsPerNode);
  for (std::uint64_t i = 0; i < nodes; ++i) {
    const std::uint64_t c = i % classes;
    // Members of class c are c, c + C, c + 2C, …: per_class of them, one more for c < nodes mod C.
    const std::uint64_t members = per_class + (c < nodes % classes ? 1 : 0);
    for (std::uint32_t k = 0; k < SyntheticClasses::kRelationshipsPerNode; ++k) {
      std::uint64_t other;
      if (rng.below(10) < 9)
        other = c + rng.below(members) * classes;
      else
        other = rng.below(nodes);
      g.relationships.emplace_back(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(other));
    }
  }
  return g;
}

}  // namespace lumivale::core
