#include "algorithms/similarity/node_similarity.h"

#include <string>

#include "algorithms/framework/limits.h"
#include "algorithms/framework/projected_graph.h"
#include "algorithms/similarity/neighbor_sets.h"
#include "algorithms/similarity/pair_runner.h"
#include "algorithms/similarity/top_k_per_source.h"
#include "algorithms/similarity/two_hop.h"

namespace lumivale::algorithms::similarity::node_similarity {

using cypher::CypherValue;
using cypher::ValueKind;

Settings parse(const ConfigMap& config) {
  Settings settings;
  if (const CypherValue* value = config_find(config, "orientation");
      value != nullptr && value->is(ValueKind::String)) {
    const std::string& text = value->as_string();
    const std::optional<Orientation> orientation = parse_orientation(text);
    if (!orientation)
      throw AlgorithmError::invalid_config("orientation must be NATURAL, REVERSE or UNDIRECTED, got `" +
                                           text + "`");
    settings.orientation = *orientation;
  }
  settings.top_k = config_get_int(config, "topK", settings.top_k);
  settings.similarity_cutoff = config_get_float(config, "similarityCutoff", settings.similarity_cutoff);
  return settings;
}

std::vector<ScoredPair> compute(const ProjectedGraph& graph, const Settings& settings) {
  const std::vector<std::uint64_t> nodes = graph.node_ids();
  if (nodes.empty()) return {};
  check_algorithm_limits();
  cypher::eval::MemoryCharge charge;
  const NeighborDirection direction = settings.orientation == Orientation::Natural
                                          ? NeighborDirection::Outgoing
                                      : settings.orientation == Orientation::Reverse
                                          ? NeighborDirection::Incoming
                                          : NeighborDirection::Both;
  const NeighborSets sets = build_neighbor_sets(graph, direction, charge);
  check_algorithm_limits();
  std::optional<NeighborSets> reverse;
  if (direction != NeighborDirection::Both) reverse = reverse_lists(sets, charge);
  const PartnerSearch search{.sets = sets,
                             .reverse = reverse ? *reverse : sets,
                             .score = PairScore::Jaccard,
                             .cutoff = settings.similarity_cutoff,
                             .k = top_k_bound(settings.top_k)};
  std::vector<ScoredPair> pairs = best_partners(nodes, search, charge);
  check_algorithm_limits();
  sort_pairs_by_score(pairs, charge);
  return pairs;
}

namespace {

struct NodeSimilarity {
  using Settings = node_similarity::Settings;
  static constexpr bool kOrientsItself = true;
  static Settings parse(const ConfigMap& config) { return node_similarity::parse(config); }
  static std::vector<ScoredPair> compute(const ProjectedGraph& graph, const Settings& settings) {
    return node_similarity::compute(graph, settings);
  }
};

}  // namespace

RunnerSet runners(const AlgorithmEntry&) { return pair_runners<NodeSimilarity>(); }

}  // namespace lumivale::algorithms::similarity::node_similarity
