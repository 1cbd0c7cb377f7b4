#include "algorithms/centrality/harmonic.h"

#include "algorithms/centrality/centrality_runner.h"
#include "algorithms/centrality/score_vector.h"
#include "algorithms/centrality/source_search.h"
#include "algorithms/framework/limits.h"

namespace lumivale::algorithms::centrality::harmonic {

Config parse_config(const ConfigMap& config) {
  Config parsed;
  parsed.sampling = SourceSampling::parse(config);
  parsed.normalize = config_get_bool(config, "normalize", true);
  return parsed;
}

std::vector<double> compute(const ProjectedGraph& graph, const Config& config) {
  const std::uint64_t bound = graph.node_id_bound();
  const std::vector<std::uint64_t> ids = graph.node_ids();
  if (ids.empty()) return no_scores(bound);
  check_algorithm_limits();
  const double divisor = config.normalize ? static_cast<double>(ids.size()) - 1.0 : 1.0;
  return score_sources(graph, config.sampling.sources(ids),
                       [&](SourceSearchState& state, const CsrView& out, std::uint64_t source) {
                         double sum = 0.0;
                         search_from_source(state, out, bound, source,
                                            [&](std::uint32_t depth, std::uint64_t count) {
                                              // Node by node, as a sum over the reached nodes.
                                              const double share = 1.0 / static_cast<double>(depth);
                                              for (std::uint64_t i = 0; i < count; ++i) sum += share;
                                            });
                         return divisor > 0 ? sum / divisor : 0.0;
                       });
}

RunnerSet runners(const AlgorithmEntry&) {
  return score_runners_of<Config, &parse_config, &compute>();
}

}  // namespace lumivale::algorithms::centrality::harmonic
