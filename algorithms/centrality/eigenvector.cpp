#include "algorithms/centrality/eigenvector.h"

#include <cmath>
#include <utility>

#include "algorithms/centrality/centrality_runner.h"
#include "algorithms/centrality/score_vector.h"
#include "algorithms/framework/deterministic_sum.h"
#include "algorithms/framework/limits.h"

namespace lumivale::algorithms::centrality::eigenvector {

namespace {

// 2^-52: a sum of squares below it counts as a vanished vector.
constexpr double kEpsilon = 2.220446049250313e-16;

// The iteration over `lists`; `weighted`: each incoming relationship adds weight × score.
template <class Lists>
void iterate(const Lists& lists, bool weighted, std::span<const std::uint64_t> ids,
             std::vector<double>& current, std::vector<double>& next, const Config& config) {
  DeterministicSum sum(ids.size());
  for (std::int64_t k = 0; k < config.max_iterations; ++k) {
    check_algorithm_limits();
    const double squares = sum([&](std::size_t i) {
      const std::uint64_t v = ids[i];
      double s = 0.0;
      if constexpr (requires { lists.in_weights(v); }) {
        if (weighted) {
          const auto sources = lists.in(v);
          const auto weights = lists.in_weights(v);
          for (std::size_t e = 0; e < sources.size(); ++e) {
            const double w = e < weights.size() ? weights[e] : 1.0;
            s += w * current[sources[e]];
          }
          next[v] = s;
          return s * s;
        }
      }
      for (const auto& entry : lists.in(v)) s += current[source_of(entry)];
      next[v] = s;
      return s * s;
    });
    if (squares < kEpsilon) return;  // the previous vector stands
    const double scale = 1.0 / std::sqrt(squares);
    const double diff = sum([&](std::size_t i) {
      const std::uint64_t v = ids[i];
      next[v] = next[v] * scale;
      return std::abs(next[v] - current[v]);
    });
    std::swap(current, next);
    if (config.tolerance > diff) return;
  }
}

}  // namespace

Config parse_config(const ConfigMap& config) {
  Config parsed;
  parsed.max_iterations = config_get_int(config, "maxIterations", 100);
  parsed.tolerance = config_get_float(config, "tolerance", 1e-7);
  return parsed;
}

std::vector<double> compute(const ProjectedGraph& graph, const Config& config) {
  const std::uint64_t bound = graph.node_id_bound();
  const std::vector<std::uint64_t> ids = graph.node_ids();
  if (ids.empty()) return no_scores(bound);
  cypher::eval::MemoryCharge charge;
  std::vector<double> current = checked_buffer<double>(bound, 0.0, charge);
  const double start = 1.0 / std::sqrt(static_cast<double>(ids.size()));
  for (const std::uint64_t id : ids) current[id] = start;
  if (config.max_iterations > 0) {
    std::vector<double> next = checked_buffer<double>(bound, 0.0, charge);
    if (graph.is_unweighted()) {
      with_lists(graph, {.out = false, .in = true}, [&](const auto& lists) {
        iterate(lists, false, ids, current, next, config);
        return 0;
      });
    } else {
      // Missing or non-numeric weights read as the view reports them.
      const CompressedLists lists(graph, {.out = false, .in = true, .weights = true});
      iterate(lists, true, ids, current, next, config);
    }
  }
  keep_listed(current, ids);
  return current;
}

RunnerSet runners(const AlgorithmEntry&) {
  return score_runners_of<Config, &parse_config, &compute>();
}

}  // namespace lumivale::algorithms::centrality::eigenvector
