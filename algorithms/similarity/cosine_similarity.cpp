#include "algorithms/similarity/cosine_similarity.h"

#include "algorithms/framework/limits.h"
#include "algorithms/framework/projected_graph.h"
#include "algorithms/similarity/neighbor_sets.h"
#include "algorithms/similarity/pair_runner.h"
#include "algorithms/similarity/top_k_per_source.h"
#include "algorithms/similarity/two_hop.h"

namespace lumivale::algorithms::similarity::cosine_similarity {

Settings parse(const ConfigMap& config) {
  Settings settings;
  settings.top_k = config_get_int(config, "topK", settings.top_k);
  settings.similarity_cutoff = config_get_float(config, "similarityCutoff", settings.similarity_cutoff);
  return settings;
}

std::vector<ScoredPair> compute(const ProjectedGraph& graph, const Settings& settings) {
  const std::vector<std::uint64_t> nodes = graph.node_ids();
  if (nodes.empty()) return {};
  check_algorithm_limits();
  cypher::eval::MemoryCharge charge;
  const NeighborSets sets = build_neighbor_sets(graph, NeighborDirection::Both, charge);
  check_algorithm_limits();
  const PartnerSearch search{.sets = sets,
                             .reverse = sets,
                             .score = PairScore::Cosine,
                             .cutoff = settings.similarity_cutoff,
                             .k = top_k_bound(settings.top_k),
                             .larger_partners_only = true};
  std::vector<ScoredPair> pairs = best_partners(nodes, search, charge);
  sort_pairs_by_score(pairs, charge);
  return pairs;
}

namespace {

struct Cosine {
  using Settings = cosine_similarity::Settings;
  static Settings parse(const ConfigMap& config) { return cosine_similarity::parse(config); }
  static std::vector<ScoredPair> compute(const ProjectedGraph& graph, const Settings& settings) {
    return cosine_similarity::compute(graph, settings);
  }
};

}  // namespace

RunnerSet runners(const AlgorithmEntry&) { return pair_runners<Cosine>(); }

}  // namespace lumivale::algorithms::similarity::cosine_similarity
