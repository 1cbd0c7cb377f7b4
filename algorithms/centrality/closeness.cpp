#include "algorithms/centrality/closeness.h"

#include "algorithms/centrality/centrality_runner.h"
#include "algorithms/centrality/score_vector.h"
#include "algorithms/centrality/source_search.h"
#include "algorithms/framework/limits.h"

namespace lumivale::algorithms::centrality::closeness {

Config parse_config(const ConfigMap& config) {
  Config parsed;
  parsed.sampling = SourceSampling::parse(config);
  parsed.wasserman_faust = config_get_bool(config, "useWassermanFaust", false);
  return parsed;
}

std::vector<double> compute(const ProjectedGraph& graph, const Config& config) {
  const std::uint64_t bound = graph.node_id_bound();
  const std::vector<std::uint64_t> ids = graph.node_ids();
  if (ids.empty()) return no_scores(bound);
  check_algorithm_limits();
  // Taken from every node of the projection, sampled or not.
  const double others = static_cast<double>(ids.size()) - 1.0;
  const bool wf = config.wasserman_faust;
  return score_sources(graph, config.sampling.sources(ids),
                       [&](SourceSearchState& state, const CsrView& out, std::uint64_t source) {
                         std::uint64_t reached = 0;
                         std::uint64_t total = 0;
                         search_from_source(state, out, bound, source,
                                            [&](std::uint32_t depth, std::uint64_t count) {
                                              reached += count;
                                              total += count * depth;
                                            });
                         if (total == 0) return 0.0;
                         const double r = static_cast<double>(reached);
                         const double t = static_cast<double>(total);
                         return wf ? (r * r) / (t * others) : r / t;
                       });
}

RunnerSet runners(const AlgorithmEntry&) {
  return score_runners_of<Config, &parse_config, &compute>();
}

}  // namespace lumivale::algorithms::centrality::closeness
