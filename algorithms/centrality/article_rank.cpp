#include "algorithms/centrality/article_rank.h"

#include <cmath>

#include "algorithms/centrality/centrality_runner.h"
#include "algorithms/centrality/score_vector.h"
#include "algorithms/framework/deterministic_sum.h"
#include "algorithms/framework/limits.h"

namespace lumivale::algorithms::centrality::article_rank {

Config parse_config(const ConfigMap& config) {
  Config parsed;
  parsed.damping_factor = config_get_float(config, "dampingFactor", 0.85);
  parsed.max_iterations = config_get_int(config, "maxIterations", 20);
  parsed.tolerance = config_get_float(config, "tolerance", 1e-7);
  return parsed;
}

std::vector<double> compute(const ProjectedGraph& graph, const Config& config) {
  const std::uint64_t bound = graph.node_id_bound();
  const std::vector<std::uint64_t> ids = graph.node_ids();
  if (ids.empty()) return no_scores(bound);
  cypher::eval::MemoryCharge charge;
  const double d = config.damping_factor;
  const double base = 1.0 - d;

  // As in PageRank: shares per source first, then every node's new score in place.
  std::vector<double> score = checked_buffer<double>(bound, 0.0, charge);
  for (const std::uint64_t id : ids) score[id] = base;
  if (config.max_iterations > 0) {
    std::vector<double> share = checked_buffer<double>(bound, 0.0, charge);
    with_lists(graph, {.out = false, .in = true}, [&](const auto& lists) {
      const std::vector<double> out = out_degrees(graph, lists, ids, charge);
      // In list order on this thread: the same average on every run.
      double total = 0.0;
      for (const std::uint64_t id : ids) total += out[id];
      const double average = total / static_cast<double>(ids.size());
      DeterministicSum sum(ids.size());
      for (std::int64_t k = 0; k < config.max_iterations; ++k) {
        check_algorithm_limits();
        sum([&](std::size_t i) {
          const std::uint64_t u = ids[i];
          const double w = out[u] + average;
          share[u] = w > 0 ? score[u] / w : 0.0;
          return -0.0;
        });
        const double change = sum([&](std::size_t i) {
          const std::uint64_t v = ids[i];
          double s = 0.0;
          for (const auto& entry : lists.in(v)) s += share[source_of(entry)];
          const double next = (d * s) + base;
          const double delta = std::abs(next - score[v]);
          score[v] = next;
          return delta;
        });
        if (change < config.tolerance) break;
      }
      return 0;
    });
  }
  keep_listed(score, ids);
  return score;
}

RunnerSet runners(const AlgorithmEntry&) {
  return score_runners_of<Config, &parse_config, &compute>();
}

}  // namespace lumivale::algorithms::centrality::article_rank
