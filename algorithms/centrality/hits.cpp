#include "algorithms/centrality/hits.h"

#include <tbb/blocked_range.h>

#include <cmath>
#include <utility>

#include "core/graph/parallel_jobs.h"
#include "algorithms/centrality/centrality_runner.h"
#include "algorithms/centrality/score_vector.h"
#include "algorithms/framework/deterministic_sum.h"
#include "algorithms/framework/limits.h"

namespace lumivale::algorithms::centrality::hits {

namespace {

constexpr double kEpsilon = 2.220446049250313e-16;  // 2^-52

struct Vectors {
  std::vector<double> auth;
  std::vector<double> hub;
  std::vector<double> next_auth;
  std::vector<double> next_hub;
};

double unit_scale(double squares) { return squares > kEpsilon ? 1.0 / std::sqrt(squares) : 0.0; }

template <class Lists>
void iterate(const Lists& lists, std::span<const std::uint64_t> ids, Vectors& v,
             const Config& config) {
  DeterministicSum sum(ids.size());
  for (std::int64_t k = 0; k < config.max_iterations; ++k) {
    check_algorithm_limits();
    const double auth_squares = sum([&](std::size_t i) {
      const std::uint64_t node = ids[i];
      double s = 0.0;
      for (const auto& entry : lists.in(node)) s += v.hub[source_of(entry)];
      v.next_auth[node] = s;
      return s * s;
    });
    // The hub step reads the authority step's values before they are scaled.
    const double hub_squares = sum([&](std::size_t i) {
      const std::uint64_t node = ids[i];
      double s = 0.0;
      for (const auto& entry : lists.out(node)) s += v.next_auth[source_of(entry)];
      v.next_hub[node] = s;
      return s * s;
    });
    const double a = unit_scale(auth_squares);
    const double h = unit_scale(hub_squares);
    const double diff = sum([&](std::size_t i) {
      const std::uint64_t node = ids[i];
      v.next_auth[node] = v.next_auth[node] * a;
      v.next_hub[node] = v.next_hub[node] * h;
      return std::abs(v.next_auth[node] - v.auth[node]) + std::abs(v.next_hub[node] - v.hub[node]);
    });
    std::swap(v.auth, v.next_auth);
    std::swap(v.hub, v.next_hub);
    if (config.tolerance > diff) return;
  }
}

}  // namespace

Config parse_config(const ConfigMap& config) {
  Config parsed;
  parsed.max_iterations = config_get_int(config, "maxIterations", 50);
  parsed.tolerance = config_get_float(config, "tolerance", 1e-7);
  return parsed;
}

MultiColumnResult compute(const ProjectedGraph& graph, const Config& config) {
  const std::uint64_t bound = graph.node_id_bound();
  const std::vector<std::uint64_t> ids = graph.node_ids();
  MultiColumnResult result;
  result.fields = {"auth", "hub"};
  if (ids.empty()) {
    result.values.assign(bound, {kNoScore, kNoScore});
    return result;
  }
  cypher::eval::MemoryCharge charge;
  Vectors v;
  v.auth = checked_buffer<double>(bound, 0.0, charge);
  v.hub = checked_buffer<double>(bound, 0.0, charge);
  const double start = 1.0 / std::sqrt(static_cast<double>(ids.size()));
  for (const std::uint64_t id : ids) {
    v.auth[id] = start;
    v.hub[id] = start;
  }
  if (config.max_iterations > 0) {
    v.next_auth = checked_buffer<double>(bound, 0.0, charge);
    v.next_hub = checked_buffer<double>(bound, 0.0, charge);
    with_lists(graph, {.out = true, .in = true}, [&](const auto& lists) {
      iterate(lists, ids, v, config);
      return 0;
    });
    v.next_auth = {};
    v.next_hub = {};
  }
  keep_listed(v.auth, ids);
  keep_listed(v.hub, ids);
  // Rows of two values per id, filled on the pool.
  checked_buffer_size(bound, 2 * sizeof(double) + sizeof(std::vector<double>), charge);
  result.values.resize(bound);
  core::parallel_loop(tbb::blocked_range<std::uint64_t>(0, bound, 4096),
                      [&](const tbb::blocked_range<std::uint64_t>& range) {
                        for (std::uint64_t id = range.begin(); id != range.end(); ++id)
                          result.values[id] = {v.auth[id], v.hub[id]};
                      });
  return result;
}

namespace {

struct Hits {
  using Config = hits::Config;
  static Config parse_config(const ConfigMap& config) { return hits::parse_config(config); }
  static MultiColumnResult compute(const ProjectedGraph& graph, const Config& config) {
    return hits::compute(graph, config);
  }
};

}  // namespace

RunnerSet runners(const AlgorithmEntry&) { return multi_column_runners<Hits>(); }

}  // namespace lumivale::algorithms::centrality::hits
