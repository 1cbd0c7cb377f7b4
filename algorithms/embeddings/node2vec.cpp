#include "algorithms/embeddings/node2vec.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "algorithms/embeddings/neighbour_visits.h"
#include "algorithms/framework/projected_graph.h"
#include "algorithms/framework/xorshift.h"

namespace lumivale::algorithms::embeddings::node2vec {

namespace {

constexpr std::uint64_t kBefore1970Seed = 0x5A5AA5A55A5AA5A5ULL;
constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ULL;
constexpr std::uint64_t kTrainingOffset = 0x12345678ULL;
constexpr std::uint64_t kEpochStride = 40503;
// Up to this width a context row gains the centre row as it was before the update.
constexpr std::uint64_t kScratch = 1024;
constexpr std::size_t kSigmoidSize = 1000;
constexpr float kSigmoidBound = 6.0F;
constexpr float kSigmoidScale = 83.333336F;  // 1000 / 12 as a 32-bit float

double uniform(XorShift64Star& generator) {
  return static_cast<double>(generator.next() >> 11) * 0x1.0p-53;
}

// Appends the walks of `start` at `out` (each walk_length + 1 slots) and their lengths.
void generate_walks(const NeighbourLists& lists, std::uint64_t start, std::uint64_t seed,
                    const Node2VecConfig& config, std::uint32_t* out, std::uint32_t* lengths) {
  XorShift64Star generator((start + seed) * kGolden);
  const double back = 1.0 / config.return_factor;
  const double away = 1.0 / config.in_out_factor;
  const std::uint64_t slots = config.walk_length + 1;
  for (std::uint64_t w = 0; w < config.walks_per_node; ++w) {
    std::uint32_t* walk = out + w * slots;
    std::uint32_t length = 1;
    walk[0] = static_cast<std::uint32_t>(start);
    const std::span<const std::uint32_t> first = lists.of(start);
    if (!first.empty()) {
      walk[length++] = first[generator.next() % first.size()];
      while (length - 1 < config.walk_length) {
        const std::uint32_t current = walk[length - 1];
        const std::uint32_t previous = walk[length - 2];
        const std::span<const std::uint32_t> options = lists.of(current);
        if (options.empty()) break;
        const std::span<const std::uint32_t> behind = lists.of(previous);
        const auto weight = [&](std::uint32_t x) {
          if (x == previous) return back;
          return std::binary_search(behind.begin(), behind.end(), x) ? 1.0 : away;
        };
        double sum = 0.0;
        for (const std::uint32_t x : options) sum += weight(x);
        if (sum == 0.0) break;
        const double target = uniform(generator) * sum;
        std::uint32_t chosen = options.back();
        double running = 0.0;
        for (const std::uint32_t x : options) {
          running += weight(x);
          if (running >= target) {
            chosen = x;
            break;
          }
        }
        walk[length++] = chosen;
      }
    }
    lengths[w] = length;
  }
}

struct SigmoidTable {
  float entries[kSigmoidSize];
  SigmoidTable() {
    for (std::size_t i = 0; i < kSigmoidSize; ++i) {
      const float x = (static_cast<float>(i) / 1000.0F * 2.0F - 1.0F) * kSigmoidBound;
      const float e = std::exp(x);
      entries[i] = e / (e + 1.0F);
    }
  }
  float operator()(float f) const {
    if (f >= kSigmoidBound) return 1.0F;
    if (f <= -kSigmoidBound) return 0.0F;
    const float scaled = (f + kSigmoidBound) * kSigmoidScale;
    std::size_t index = 0;
    if (scaled > 0.0F) index = scaled >= 999.0F ? 999 : static_cast<std::size_t>(scaled);
    return entries[index];
  }
};

// The shared matrices are read and written as relaxed atomic floats: concurrent updates of one row
// may overwrite each other, as the training tolerates, but never tear.
float load(float& x) { return std::atomic_ref<float>(x).load(std::memory_order_relaxed); }
void store(float& x, float v) { std::atomic_ref<float>(x).store(v, std::memory_order_relaxed); }

// One skip-gram update of centre row `in` against context row `out` with label 1 or 0: both rows
// are read once into the worker's scratch, updated there, and stored back. The context row gains
// the centre row as it was before the update (as it is after it when the row is wider than the
// scratch copy the update keeps).
void update(float* in, float* out, float label, float rate, std::uint64_t d,
            const SigmoidTable& sigmoid, float* centre, float* context) {
  float f = 0.0F;
  for (std::uint64_t i = 0; i < d; ++i) {
    centre[i] = load(in[i]);
    context[i] = load(out[i]);
    f += centre[i] * context[i];
  }
  const float g = (label - sigmoid(f)) * rate;
  if (d <= kScratch) {
    for (std::uint64_t i = 0; i < d; ++i) {
      store(in[i], centre[i] + g * context[i]);
      store(out[i], context[i] + g * centre[i]);
    }
  } else {
    for (std::uint64_t i = 0; i < d; ++i) centre[i] += g * context[i];
    for (std::uint64_t i = 0; i < d; ++i) store(in[i], centre[i]);
    for (std::uint64_t i = 0; i < d; ++i) store(out[i], context[i] + g * centre[i]);
  }
}

}  // namespace

Node2VecConfig Node2VecConfig::parse(const ConfigMap& config) {
  Node2VecConfig out;
  const std::int64_t dimension = config_get_int(config, "embeddingDimension", 128);
  const std::int64_t walks = config_get_int(config, "walksPerNode", 10);
  const std::int64_t length = config_get_int(config, "walkLength", 80);
  const std::int64_t window = config_get_int(config, "windowSize", 10);
  const std::int64_t negatives = config_get_int(config, "negativeSamplingRate", 5);
  const std::int64_t iterations = config_get_int(config, "iterations", 1);
  out.return_factor = config_get_float(config, "returnFactor", 1.0);
  out.in_out_factor = config_get_float(config, "inOutFactor", 1.0);
  out.initial_learning_rate = config_get_float(config, "initialLearningRate", 0.025);
  out.min_learning_rate = config_get_float(config, "minLearningRate", 0.0001);
  if (dimension < 1 || walks < 1 || length < 1 || window < 1 || iterations < 1)
    throw AlgorithmError::invalid_config(
        "embeddingDimension, walksPerNode, walkLength, windowSize, iterations must be positive");
  if (!(out.return_factor > 0.0) || !(out.in_out_factor > 0.0))
    throw AlgorithmError::invalid_config("returnFactor and inOutFactor must be positive");
  if (negatives < 0) throw AlgorithmError::invalid_config("negativeSamplingRate must be >= 0");
  out.embedding_dimension = static_cast<std::uint64_t>(dimension);
  out.walks_per_node = static_cast<std::uint64_t>(walks);
  out.walk_length = static_cast<std::uint64_t>(length);
  out.window_size = static_cast<std::uint64_t>(window);
  out.negative_sampling_rate = static_cast<std::uint64_t>(negatives);
  out.iterations = static_cast<std::uint64_t>(iterations);
  const std::int64_t seed = config_get_int(config, "randomSeed", 0);
  out.random_seed = seed != 0 ? static_cast<std::uint64_t>(seed) : wall_clock_seed_or(kBefore1970Seed);
  return out;
}

NeighbourLists neighbour_lists(const ProjectedGraph& graph, cypher::eval::MemoryCharge& charge) {
  const std::uint64_t bound = graph.node_id_bound();
  const std::vector<std::uint64_t> nodes = graph.node_ids();
  const NeighbourVisits visits(graph, false);
  NeighbourLists lists;
  lists.offsets = checked_buffer<std::uint64_t>(bound + 1, 0, charge);
  // Sorted and unique, the list of a node: first only its length, then the list itself.
  const auto list_of = [&](std::uint64_t u, std::vector<std::uint32_t>& scratch) {
    scratch.clear();
    visits.for_each(u, [&](std::uint64_t v, double) {
      if (v != u) scratch.push_back(static_cast<std::uint32_t>(v));
    });
    std::sort(scratch.begin(), scratch.end());
    scratch.erase(std::unique(scratch.begin(), scratch.end()), scratch.end());
  };
  for_each_row_range(nodes.size(), 256, [&](std::uint64_t begin, std::uint64_t end) {
    std::vector<std::uint32_t> scratch;
    for (std::uint64_t i = begin; i < end; ++i) {
      list_of(nodes[i], scratch);
      lists.offsets[nodes[i] + 1] = scratch.size();
    }
  });
  for (std::uint64_t n = 0; n < bound; ++n) lists.offsets[n + 1] += lists.offsets[n];
  lists.neighbours = checked_buffer<std::uint32_t>(lists.offsets[bound], 0, charge);
  for_each_row_range(nodes.size(), 256, [&](std::uint64_t begin, std::uint64_t end) {
    std::vector<std::uint32_t> scratch;
    for (std::uint64_t i = begin; i < end; ++i) {
      list_of(nodes[i], scratch);
      std::copy(scratch.begin(), scratch.end(), lists.neighbours.begin() + lists.offsets[nodes[i]]);
    }
  });
  return lists;
}

std::vector<std::vector<std::uint32_t>> walks_from(const NeighbourLists& lists, std::uint64_t start,
                                                   const Node2VecConfig& config) {
  const std::uint64_t slots = config.walk_length + 1;
  std::vector<std::uint32_t> area(config.walks_per_node * slots, 0);
  std::vector<std::uint32_t> lengths(config.walks_per_node, 0);
  generate_walks(lists, start, config.random_seed, config, area.data(), lengths.data());
  std::vector<std::vector<std::uint32_t>> walks;
  for (std::uint64_t w = 0; w < config.walks_per_node; ++w)
    walks.emplace_back(area.begin() + w * slots, area.begin() + w * slots + lengths[w]);
  return walks;
}

EmbeddingResult compute(const ProjectedGraph& graph, const Node2VecConfig& config) {
  const std::uint64_t bound = graph.node_id_bound();
  const std::vector<std::uint64_t> ids = graph.node_ids();
  const std::uint64_t n = ids.size();
  const std::uint64_t d = config.embedding_dimension;
  const std::uint64_t seed = config.random_seed;
  EmbeddingResult result;
  result.dimension = d;
  if (n == 0) {
    result.present.assign(bound, 0);
    return result;
  }
  check_algorithm_limits();
  cypher::eval::MemoryCharge& charge = result.charge;
  const NeighbourLists lists = neighbour_lists(graph, charge);
  check_algorithm_limits();

  // Every walk has a slot of walk_length + 1 ids; walk w of start i is walk i * walks_per_node + w.
  const std::uint64_t slots = config.walk_length + 1;
  const std::uint64_t walk_count = [&] {
    if (n > std::numeric_limits<std::uint64_t>::max() / config.walks_per_node)
      throw AlgorithmError::cancelled(kMemoryReason);
    return n * config.walks_per_node;
  }();
  std::vector<std::uint32_t> corpus = checked_matrix<std::uint32_t>(walk_count, slots, charge);
  std::vector<std::uint32_t> lengths = checked_buffer<std::uint32_t>(walk_count, 0, charge);
  for_each_row_range(n, 16, [&](std::uint64_t begin, std::uint64_t end) {
    for (std::uint64_t i = begin; i < end; ++i) {
      const std::uint64_t first = i * config.walks_per_node;
      generate_walks(lists, ids[i], seed, config, corpus.data() + first * slots,
                     lengths.data() + first);
    }
  });
  check_algorithm_limits();

  std::vector<float> input = checked_matrix<float>(bound, d, charge);
  std::vector<float> output = checked_matrix<float>(bound, d, charge);
  {
    XorShift64Star generator(seed);
    const float reciprocal = 1.0F / static_cast<float>(d);
    for (const std::uint64_t u : ids) {
      float* row = input.data() + u * d;
      for (std::uint64_t k = 0; k < d; ++k) {
        const float draw = static_cast<float>(generator.next() >> 11) * 0x1.0p-53F;
        row[k] = (draw - 0.5F) * reciprocal;
      }
    }
  }
  const SigmoidTable sigmoid;

  std::uint64_t positions = 0;
  for (std::uint64_t w = 0; w < walk_count; ++w) positions += lengths[w];
  const std::uint64_t pairs = config.iterations * (positions * 2 * config.window_size);
  const std::uint64_t per_walk = std::max<std::uint64_t>(1, pairs / config.iterations / walk_count);
  const std::uint64_t training_seed = seed + kTrainingOffset;
  const double initial = config.initial_learning_rate;
  const double floor = config.min_learning_rate;
  const auto rate_at = [&](std::uint64_t done) {
    double rate = pairs == 0 ? initial
                             : initial * (1.0 - static_cast<double>(done) / static_cast<double>(pairs));
    // The larger of the two, a NaN on either side giving the other.
    if (std::isnan(rate) || rate < floor) rate = std::isnan(floor) ? rate : floor;
    return static_cast<float>(rate);
  };

  for (std::uint64_t epoch = 0; epoch < config.iterations; ++epoch) {
    check_algorithm_limits();
    for_each_row_range(walk_count, 4, [&](std::uint64_t begin, std::uint64_t end) {
      std::vector<float> centre_row(d);
      std::vector<float> context_row(d);
      for (std::uint64_t w = begin; w < end; ++w) {
        XorShift64Star generator(w + training_seed + epoch * kEpochStride);
        const std::uint64_t base = (epoch * walk_count + w) * per_walk;
        std::uint64_t done = 0;
        const std::uint32_t* walk = corpus.data() + w * slots;
        const std::uint64_t length = lengths[w];
        for (std::uint64_t i = 0; i < length; ++i) {
          const std::uint64_t reduction = generator.next() % config.window_size;
          const std::uint64_t from = i > reduction + 1 ? i - reduction - 1 : 0;
          const std::uint64_t to = std::min(length, i + reduction + 2);
          float* centre = input.data() + static_cast<std::uint64_t>(walk[i]) * d;
          for (std::uint64_t j = from; j < to; ++j) {
            if (j == i) continue;
            const std::uint64_t context = walk[j];
            const float rate = rate_at(base + done);
            update(centre, output.data() + context * d, 1.0F, rate, d, sigmoid, centre_row.data(),
                   context_row.data());
            ++done;
            for (std::uint64_t s = 0; s < config.negative_sampling_rate; ++s) {
              const std::uint64_t sample = ids[generator.next() % n];
              if (sample == context) continue;
              update(centre, output.data() + sample * d, 0.0F, rate, d, sigmoid, centre_row.data(),
                     context_row.data());
            }
          }
        }
      }
    });
  }

  result.present = checked_buffer<std::uint8_t>(bound, 0, charge);
  for (const std::uint64_t u : ids) result.present[u] = 1;
  result.values = std::move(input);
  return result;
}

namespace {

struct Node2Vec {
  using Settings = Node2VecConfig;
  static Settings parse(const ConfigMap& config) { return Node2VecConfig::parse(config); }
  static EmbeddingResult compute(const ProjectedGraph& graph, const Settings& settings) {
    return node2vec::compute(graph, settings);
  }
};

}  // namespace

RunnerSet runners(const AlgorithmEntry&) { return embedding_runners<Node2Vec>(); }

}  // namespace lumivale::algorithms::embeddings::node2vec
