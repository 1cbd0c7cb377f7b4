#include "algorithms/centrality/pagerank.h"

#include <cmath>
#include <limits>

#include "algorithms/centrality/centrality_runner.h"
#include "algorithms/centrality/score_vector.h"
#include "algorithms/framework/deterministic_sum.h"
#include "algorithms/framework/limits.h"

namespace lumivale::algorithms::centrality::pagerank {

using cypher::CypherValue;
using cypher::ValueKind;

Config parse_config(const ConfigMap& config) {
  Config parsed;
  parsed.damping_factor = config_get_float(config, "dampingFactor", 0.85);
  parsed.max_iterations = config_get_int(config, "maxIterations", 20);
  parsed.tolerance = config_get_float(config, "tolerance", 1e-7);
  const CypherValue* gds = config_find(config, "__gds_mode");
  parsed.gds_mode = gds != nullptr && gds->is(ValueKind::Bool) && gds->as_bool();
  return parsed;
}

std::vector<double> compute(const ProjectedGraph& graph, const Config& config) {
  const std::uint64_t bound = graph.node_id_bound();
  const std::vector<std::uint64_t> ids = graph.node_ids();
  if (ids.empty()) return no_scores(bound);
  cypher::eval::MemoryCharge charge;
  const double d = config.damping_factor;
  const double inv = 1.0 / static_cast<double>(ids.size());
  const bool gds = config.gds_mode;

  // score is the current vector and, position by position, becomes the next one: each iteration
  // first turns every node's score into its share per outgoing relationship (computed once, the
  // value the division per relationship would give), then a node's new score reads only shares.
  std::vector<double> score = checked_buffer<double>(bound, 0.0, charge);
  const double start = gds ? 1.0 - d : inv;
  for (const std::uint64_t id : ids) score[id] = start;
  const double base = gds ? 1.0 - d : (1.0 - d) * inv;
  const std::int64_t m = config.max_iterations;
  const std::int64_t cap = !gds ? m : (m > 1 ? m - 1 : 0);
  if (cap > 0) {
    std::vector<double> share = checked_buffer<double>(bound, 0.0, charge);
    with_lists(graph, {.out = false, .in = true}, [&](const auto& lists) {
      const std::vector<double> out = out_degrees(graph, lists, ids, charge);
      DeterministicSum sum(ids.size());
      for (std::int64_t k = 0; k < cap; ++k) {
        check_algorithm_limits();
        const double dangling = sum([&](std::size_t i) {
          const std::uint64_t u = ids[i];
          const double o = out[u];
          share[u] = o > 0 ? score[u] / o : 0.0;
          // -0.0 leaves any sum as it is: the same as leaving the node out.
          return o == 0 ? score[u] : -0.0;
        });
        const double jump = gds ? 0.0 : (dangling * d) * inv;
        const double change = sum([&](std::size_t i) {
          const std::uint64_t v = ids[i];
          double s = 0.0;
          for (const auto& entry : lists.in(v)) s += share[source_of(entry)];
          const double next = ((d * s) + base) + jump;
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

}  // namespace lumivale::algorithms::centrality::pagerank
