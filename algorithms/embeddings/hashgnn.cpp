#include "algorithms/embeddings/hashgnn.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <utility>

#include "algorithms/embeddings/neighbour_visits.h"
#include "algorithms/framework/projected_graph.h"
#include "algorithms/framework/xorshift.h"

namespace lumivale::algorithms::embeddings::hashgnn {

namespace {

constexpr std::uint64_t kBefore1970Seed = 0xA5A55A5AA5A55A5AULL;
constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ULL;
constexpr std::uint64_t kIterationMix = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t kM = XorShift64Star::kMultiplier;

// The inclusion probability as a bound on a 64-bit draw: limited to [0, 1] (NaN counts as 1),
// times 2^64, saturated.
std::uint64_t inclusion_threshold(double influence) {
  const double p = std::isnan(influence) ? 1.0 : std::clamp(influence, 0.0, 1.0);
  const double scaled = p * 18446744073709551616.0;
  if (scaled >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(scaled);
}

}  // namespace

HashGnnConfig HashGnnConfig::parse(const ConfigMap& config) {
  HashGnnConfig out;
  const std::int64_t dimension = config_get_int(config, "embeddingDimension", 128);
  const std::int64_t density = config_get_int(config, "embeddingDensity", 2);
  const std::int64_t iterations = config_get_int(config, "iterations", 3);
  if (dimension < 1 || density < 1 || iterations < 1)
    throw AlgorithmError::invalid_config(
        "embeddingDimension, embeddingDensity, and iterations must be positive");
  out.embedding_dimension = static_cast<std::uint64_t>(dimension);
  out.embedding_density = static_cast<std::uint64_t>(density);
  out.iterations = static_cast<std::uint64_t>(iterations);
  out.neighbor_influence = config_get_float(config, "neighborInfluence", 1.0);
  const std::int64_t seed = config_get_int(config, "randomSeed", 0);
  out.random_seed = seed != 0 ? static_cast<std::uint64_t>(seed) : wall_clock_seed_or(kBefore1970Seed);
  return out;
}

std::vector<std::uint64_t> initial_bits(std::uint64_t seed, std::uint64_t node,
                                        std::uint64_t dimension, std::uint64_t density) {
  std::vector<std::uint64_t> bits;
  std::uint64_t state = (seed + node) * kGolden;
  for (std::uint64_t k = 0; k < density; ++k) {
    state = XorShift64Star::step(state) * kM;
    bits.push_back(state % dimension);
  }
  return bits;
}

EmbeddingResult compute(const ProjectedGraph& graph, const HashGnnConfig& config) {
  const std::uint64_t bound = graph.node_id_bound();
  const std::vector<std::uint64_t> nodes = graph.node_ids();
  const std::uint64_t d = config.embedding_dimension;
  const std::uint64_t density = config.embedding_density;
  const std::uint64_t seed = config.random_seed;
  EmbeddingResult result;
  result.dimension = d;
  if (nodes.empty()) {
    result.present.assign(bound, 0);
    return result;
  }
  check_algorithm_limits();

  cypher::eval::MemoryCharge& charge = result.charge;
  std::vector<std::uint8_t> current = checked_matrix<std::uint8_t>(bound, d, charge);
  for_each_row_range(nodes.size(), 256, [&](std::uint64_t begin, std::uint64_t end) {
    for (std::uint64_t i = begin; i < end; ++i) {
      std::uint8_t* row = current.data() + nodes[i] * d;
      std::uint64_t state = (seed + nodes[i]) * kGolden;
      for (std::uint64_t k = 0; k < density; ++k) {
        state = XorShift64Star::step(state) * kM;
        row[state % d] = 1;
      }
    }
  });
  check_algorithm_limits();

  std::vector<std::uint8_t> member = checked_buffer<std::uint8_t>(bound, 0, charge);
  for (const std::uint64_t v : nodes) member[v] = 1;
  std::vector<std::uint8_t> next = checked_matrix<std::uint8_t>(bound, d, charge);
  // No row ever holds more than this many bits; each row's set bits are also kept as a short
  // ascending list, so a neighbour costs its bits rather than a scan of its whole row.
  const std::uint64_t most = std::min(d, density);
  std::vector<std::uint32_t> set_bits = checked_matrix<std::uint32_t>(bound, most, charge);
  std::vector<std::uint32_t> set_count = checked_buffer<std::uint32_t>(bound, 0, charge);
  const auto list_bits = [&] {
    for_each_row_range(bound, 1024, [&](std::uint64_t begin, std::uint64_t end) {
      for (std::uint64_t u = begin; u < end; ++u) {
        if (member[u] != 1) continue;
        const std::uint8_t* row = current.data() + u * d;
        std::uint32_t* list = set_bits.data() + u * most;
        std::uint32_t n = 0;
        for (std::uint64_t j = 0; j < d && n < most; ++j)
          if (row[j] != 0) list[n++] = static_cast<std::uint32_t>(j);
        set_count[u] = n;
      }
    });
  };
  const auto bits_of = [&](std::uint64_t u) {
    return std::span<const std::uint32_t>(set_bits.data() + u * most, set_count[u]);
  };
  const std::uint64_t threshold = inclusion_threshold(config.neighbor_influence);
  std::optional<NeighbourVisits> visits;

  for (std::uint64_t r = 0; r < config.iterations; ++r) {
    check_algorithm_limits();
    if (!visits) visits.emplace(graph, false);
    list_bits();
    const std::uint64_t iteration_seed = (r + seed) * kIterationMix;
    for_each_row_range(bound, 256, [&](std::uint64_t begin, std::uint64_t end) {
      std::vector<std::uint32_t> candidates;
      candidates.reserve(d);
      for (std::uint64_t u = begin; u < end; ++u) {
        std::uint8_t* out = next.data() + u * d;
        std::fill(out, out + d, std::uint8_t{0});
        if (member[u] != 1) continue;
        const std::span<const std::uint32_t> own = bits_of(u);
        candidates.assign(own.begin(), own.end());
        XorShift64Star inclusion(u + iteration_seed);
        visits->for_each(u, [&](std::uint64_t v, double) {
          if (v == u) return;
          for (const std::uint32_t j : bits_of(v))
            if (inclusion.next() < threshold) candidates.push_back(j);
        });
        if (candidates.empty()) continue;
        for (std::uint64_t k = 0; k < density; ++k) {
          const std::uint64_t hash_seed = iteration_seed + k * kGolden;
          std::uint64_t selection = 0;
          std::uint64_t smallest = std::numeric_limits<std::uint64_t>::max();
          for (const std::uint32_t c : candidates) {
            const std::uint64_t h = XorShift64Star::step(hash_seed + c) * kM;
            if (h < smallest) {
              smallest = h;
              selection = c;
            }
          }
          out[selection] = 1;
        }
      }
    });
    std::swap(current, next);
  }
  next = {};

  result.values = checked_matrix<float>(bound, d, charge);
  for_each_row_range(bound, 256, [&](std::uint64_t begin, std::uint64_t end) {
    for (std::uint64_t i = begin * d; i < end * d; ++i) result.values[i] = current[i] != 0 ? 1.0F : 0.0F;
  });
  result.present = std::move(member);
  return result;
}

namespace {

struct HashGnn {
  using Settings = HashGnnConfig;
  static Settings parse(const ConfigMap& config) { return HashGnnConfig::parse(config); }
  static EmbeddingResult compute(const ProjectedGraph& graph, const Settings& settings) {
    return hashgnn::compute(graph, settings);
  }
};

}  // namespace

RunnerSet runners(const AlgorithmEntry&) { return embedding_runners<HashGnn>(); }

}  // namespace lumivale::algorithms::embeddings::hashgnn
