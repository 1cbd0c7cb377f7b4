#include "algorithms/paths/random_walk.h"

#include <tbb/blocked_range.h>

#include <atomic>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>

#include "core/graph/parallel_jobs.h"
#include "algorithms/framework/csr_snapshot.h"
#include "algorithms/framework/limits.h"
#include "cypher/eval/query_context.h"
#include "platform/clock.h"

namespace lumivale::algorithms::random_walk {

using cypher::CypherValue;
using cypher::ValueKind;

namespace {

constexpr std::uint64_t kBefore1970Seed = 0xDEADBEEFCAFEBABEULL;

class Run final : public PathAlgorithm {
 public:
  void read_settings(const ConfigMap& config) override { config_ = parse_config(config); }
  void compute(const ProjectedGraph& graph) override { paths = random_walk::compute(graph, config_); }

 private:
  RandomWalkConfig config_;
};

// The visitor rule over `count` candidates whose weights `weight_at` gives: uniform when the
// first and the last weigh the same, else in proportion to the weights.
template <class WeightAt>
std::size_t pick(std::size_t count, const WeightAt& weight_at, XorShift64Star& generator) {
  if (weight_at(0) == weight_at(count - 1)) {
    return static_cast<std::size_t>((generator.next() >> 32) % count);
  }
  double total = -0.0;
  for (std::size_t i = 0; i < count; ++i) total += weight_at(i);
  const std::uint64_t r = generator.next();
  if (!(total > 0.0)) return static_cast<std::size_t>((r >> 32) % count);
  const double threshold = static_cast<double>(r >> 11) * 0x1.0p-53 * total;
  double running = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    running += weight_at(i);
    if (running >= threshold) return i;
  }
  return count - 1;
}

// What every worker shares for one run.
struct Shared {
  const ProjectedGraph& graph;
  const RandomWalkConfig& config;
  bool stored_lists;               // the stored-list rule, else the visitor rule
  const CsrView* csr;              // the steps' lists when read from a compressed copy
  std::vector<double> unit_costs;  // 0, 1, ..., walk_length when unweighted, else empty
  bool unweighted;
};

// One step from `at`: false at a dead end, else the next node, relationship and weight.
bool step(const Shared& shared, std::uint64_t at, XorShift64Star& generator,
          std::vector<Candidate>& buffer, Candidate& out) {
  if (shared.csr != nullptr) {
    const CsrView& csr = *shared.csr;
    const std::uint64_t begin = csr.offsets[at];
    const std::size_t count = static_cast<std::size_t>(csr.offsets[at + 1] - begin);
    if (count == 0) return false;
    std::size_t index;
    if (shared.stored_lists) {
      index = static_cast<std::size_t>(generator.next() % count);
      out = {csr.neighbours[begin + index], csr.relationship_ids[begin + index], 1.0};
      return true;
    }
    const bool weighted = !csr.weights.empty();
    const auto weight_at = [&](std::size_t i) { return weighted ? csr.weights[begin + i] : 1.0; };
    index = pick(count, weight_at, generator);
    out = {csr.neighbours[begin + index], csr.relationship_ids[begin + index], weight_at(index)};
    return true;
  }
  if (shared.stored_lists) {
    const auto list = shared.graph.raw_out_adjacency(at);
    if (!list || list->empty()) return false;
    const core::AdjEntry& e = (*list)[static_cast<std::size_t>(generator.next() % list->size())];
    out = {e.neighbor_id, e.edge_id, 1.0};
    return true;
  }
  buffer.clear();
  shared.graph.for_each_out_edge(at, [&](std::uint64_t v, std::uint64_t rel, double w) {
    buffer.push_back({v, rel, w});
  });
  if (buffer.empty()) return false;
  out = buffer[choose(buffer, generator)];
  return true;
}

std::vector<PathRecord> walks_from(const Shared& shared, std::uint64_t start) {
  const RandomWalkConfig& config = shared.config;
  XorShift64Star generator(shared.config.seed + start);
  std::vector<Candidate> buffer;
  buffer.reserve(64);
  std::vector<PathRecord> walks;
  if (config.walks_per_node <= 0) return walks;
  const std::size_t length = config.walk_length > 0 ? static_cast<std::size_t>(config.walk_length) : 0;
  walks.reserve(static_cast<std::size_t>(config.walks_per_node));
  for (std::int64_t w = 0; w < config.walks_per_node; ++w) {
    PathRecord walk;
    walk.source = start;
    walk.node_ids.reserve(length + 1);
    walk.edge_ids.reserve(length);
    walk.node_ids.push_back(start);
    double sum = 0.0;
    std::uint64_t at = start;
    Candidate next{};
    for (std::size_t k = 0; k < length; ++k) {
      if (!step(shared, at, generator, buffer, next)) break;
      walk.node_ids.push_back(next.neighbour);
      walk.edge_ids.push_back(next.relationship);
      sum += next.weight;
      at = next.neighbour;
    }
    const std::size_t steps = walk.edge_ids.size();
    if (shared.unweighted) {
      if (steps == length) {
        walk.costs = shared.unit_costs;
      } else {
        walk.costs.reserve(steps + 1);
        for (std::size_t k = 0; k <= steps; ++k) walk.costs.push_back(static_cast<double>(k));
      }
    } else {
      walk.costs.reserve(steps + 1);
      walk.costs.push_back(0.0);
      const double mean = steps == 0 ? 0.0 : sum / static_cast<double>(steps);
      double cost = 0.0;
      for (std::size_t k = 0; k < steps; ++k) {
        cost += mean;
        walk.costs.push_back(cost);
      }
    }
    walk.target = at;
    walk.total_cost = sum;
    walks.push_back(std::move(walk));
  }
  return walks;
}

// a * b, none when it does not fit in 64 bits.
std::optional<std::uint64_t> times(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::nullopt;
  return a * b;
}

}  // namespace

std::uint64_t wall_clock_seed() {
  const std::int64_t ns = platform::wall_clock_ns();
  return ns < 0 ? kBefore1970Seed : static_cast<std::uint64_t>(ns);
}

RandomWalkConfig parse_config(const ConfigMap& config) {
  RandomWalkConfig out;
  const CypherValue* source = config_find(config, "sourceNodeId");
  if (source != nullptr && !source->is(ValueKind::Null)) {
    out.source_node_id = config_get_int(config, "sourceNodeId", 0);
  }
  out.walks_per_node = config_get_int(config, "walksPerNode", 10);
  out.walk_length = config_get_int(config, "walkLength", 80);
  const std::int64_t seed = config_get_int(config, "randomSeed", 0);
  out.seed = seed != 0 ? static_cast<std::uint64_t>(seed) : wall_clock_seed();
  if (out.seed == 0) out.seed = 1;
  return out;
}

std::size_t choose(std::span<const Candidate> candidates, XorShift64Star& generator) {
  return pick(candidates.size(), [&](std::size_t i) { return candidates[i].weight; }, generator);
}

std::vector<PathRecord> compute(const ProjectedGraph& graph, const RandomWalkConfig& config) {
  const std::uint64_t n = graph.node_id_bound();
  std::vector<std::uint64_t> starts;
  if (config.source_node_id) {
    const std::uint64_t s = static_cast<std::uint64_t>(*config.source_node_id);
    if (s < n && graph.contains_node(s)) starts.push_back(s);
  } else {
    starts = graph.node_ids();
  }
  check_algorithm_limits();
  // The whole result is sized before the first step: a run that could not hold it fails at once
  // instead of after filling memory.
  const std::uint64_t walks_each = config.walks_per_node > 0 ? static_cast<std::uint64_t>(config.walks_per_node) : 0;
  const std::uint64_t length = config.walk_length > 0 ? static_cast<std::uint64_t>(config.walk_length) : 0;
  cypher::eval::MemoryCharge charge;
  const std::optional<std::uint64_t> walks = times(starts.size(), walks_each);
  const std::optional<std::uint64_t> ids = walks ? times(*walks, length + 1) : std::nullopt;
  const std::optional<std::uint64_t> cells = ids ? times(*ids, 3) : std::nullopt;
  if (!cells || length == std::numeric_limits<std::uint64_t>::max()) throw AlgorithmError::cancelled(kMemoryReason);
  checked_buffer_size(*walks, sizeof(PathRecord), charge);
  checked_buffer_size(*cells, sizeof(std::uint64_t), charge);
  if (starts.empty() || walks_each == 0) return {};

  const bool stored_lists = graph.raw_out_adjacency(starts.front()).has_value();
  const bool unweighted = graph.is_unweighted();
  // Many more steps than relationships: one compressed copy read by every step is cheaper than
  // asking the projection again at each.
  std::optional<CsrSnapshot> snapshot;
  const std::optional<std::uint64_t> steps = times(*walks, length);
  if (!steps || *steps > graph.edge_count()) {
    snapshot.emplace(CsrSnapshot::of(graph, {.out = true, .ids = true, .weights = !unweighted && !stored_lists}));
  }
  Shared shared{graph, config, stored_lists, snapshot ? &*snapshot->out() : nullptr, {}, unweighted};
  if (unweighted) {
    shared.unit_costs.reserve(static_cast<std::size_t>(length + 1));
    for (std::uint64_t k = 0; k <= length; ++k) shared.unit_costs.push_back(static_cast<double>(k));
  }

  std::vector<std::vector<PathRecord>> per_start(starts.size());
  std::mutex error_lock;
  std::exception_ptr first_error;
  std::atomic<bool> stop{false};
  const cypher::eval::QueryContext* owner = cypher::eval::current_query_context();
  core::isolated([&] {
    core::parallel_loop(tbb::blocked_range<std::size_t>(0, starts.size()), [&](const auto& range) {
      std::optional<cypher::eval::QueryContext> copy;
      if (owner != nullptr) copy.emplace(owner->worker_copy());
      std::optional<cypher::eval::QueryContextGuard> guard;
      if (copy) guard.emplace(*copy);
      for (std::size_t i = range.begin(); i != range.end(); ++i) {
        if (stop.load(std::memory_order_relaxed)) return;
        std::exception_ptr error;
        try {
          check_algorithm_limits();
          per_start[i] = walks_from(shared, starts[i]);
          continue;
        } catch (const std::bad_alloc&) {
          error = std::make_exception_ptr(AlgorithmError::cancelled(kMemoryReason));
        } catch (...) {
          error = std::current_exception();
        }
        {
          const std::lock_guard<std::mutex> lock(error_lock);
          if (!first_error) first_error = error;
        }
        stop.store(true);
        return;
      }
    });
  });
  if (first_error) std::rethrow_exception(first_error);
  std::vector<PathRecord> paths;
  try {
    paths.reserve(static_cast<std::size_t>(*walks));
  } catch (const std::bad_alloc&) {
    throw AlgorithmError::cancelled(kMemoryReason);
  }
  for (auto& from : per_start) {
    for (PathRecord& walk : from) paths.push_back(std::move(walk));
  }
  return paths;
}

RunnerSet runners(const AlgorithmEntry&) {
  return frame_runners([] { return std::make_unique<Run>(); });
}

}  // namespace lumivale::algorithms::random_walk
