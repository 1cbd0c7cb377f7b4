#include "algorithms/link_prediction/topological.h"

#include "algorithms/framework/limits.h"
#include "algorithms/framework/projected_graph.h"
#include "algorithms/similarity/neighbor_sets.h"
#include "algorithms/similarity/pair_runner.h"
#include "algorithms/similarity/top_k_per_source.h"
#include "algorithms/similarity/two_hop.h"

namespace lumivale::algorithms::link_prediction {

namespace similarity = algorithms::similarity;

LinkPredictionConfig LinkPredictionConfig::parse(const ConfigMap& config) {
  LinkPredictionConfig settings;
  settings.top_k = config_get_int(config, "topK", settings.top_k);
  settings.cutoff = config_get_float(config, "cutoff", settings.cutoff);
  return settings;
}

namespace {

similarity::PairScore pair_score(LinkScore score) {
  switch (score) {
    case LinkScore::CommonNeighbors: return similarity::PairScore::CommonNeighbors;
    case LinkScore::TotalNeighbors: return similarity::PairScore::TotalNeighbors;
    case LinkScore::PreferentialAttachment: return similarity::PairScore::PreferentialAttachment;
    case LinkScore::AdamicAdar: return similarity::PairScore::AdamicAdar;
    case LinkScore::ResourceAllocation: return similarity::PairScore::ResourceAllocation;
  }
  return similarity::PairScore::CommonNeighbors;
}

}  // namespace

std::vector<ScoredPair> link_prediction_compute(const ProjectedGraph& graph,
                                                const LinkPredictionConfig& config, LinkScore score) {
  const std::vector<std::uint64_t> nodes = graph.node_ids();
  if (nodes.empty()) return {};
  check_algorithm_limits();
  cypher::eval::MemoryCharge charge;
  const similarity::NeighborSets sets =
      similarity::build_neighbor_sets(graph, similarity::NeighborDirection::Both, charge);
  check_algorithm_limits();
  // Every node ranks all its partners, smaller and larger alike, in one walk of its own; the
  // partners come in ascending id and an equal score never displaces a kept one, so a list holds
  // what offering each scored pair to both ends in node order would leave in it.
  const similarity::PartnerSearch search{.sets = sets,
                                         .reverse = sets,
                                         .score = pair_score(score),
                                         .cutoff = config.cutoff,
                                         .cutoff_rule = similarity::CutoffRule::KeepAtOrAbove,
                                         .k = similarity::top_k_bound(config.top_k),
                                         .larger_partners_only = true};
  std::vector<ScoredPair> pairs = similarity::best_partners(nodes, search, charge);
  check_algorithm_limits();
  similarity::sort_pairs_by_score(pairs, charge);
  return pairs;
}

namespace {

template <LinkScore Score>
struct TopologicalScore {
  using Settings = LinkPredictionConfig;
  // The sets merge both directions, so the live view keeps the stored one and reads the store's
  // own lists.
  static constexpr bool kOrientsItself = true;
  static Settings parse(const ConfigMap& config) { return LinkPredictionConfig::parse(config); }
  static std::vector<ScoredPair> compute(const ProjectedGraph& graph, const Settings& settings) {
    return link_prediction_compute(graph, settings, Score);
  }
};

}  // namespace

RunnerSet common_neighbors_runners(const AlgorithmEntry&) {
  return similarity::pair_runners<TopologicalScore<LinkScore::CommonNeighbors>>();
}
RunnerSet total_neighbors_runners(const AlgorithmEntry&) {
  return similarity::pair_runners<TopologicalScore<LinkScore::TotalNeighbors>>();
}
RunnerSet preferential_attachment_runners(const AlgorithmEntry&) {
  return similarity::pair_runners<TopologicalScore<LinkScore::PreferentialAttachment>>();
}
RunnerSet adamic_adar_runners(const AlgorithmEntry&) {
  return similarity::pair_runners<TopologicalScore<LinkScore::AdamicAdar>>();
}
RunnerSet resource_allocation_runners(const AlgorithmEntry&) {
  return similarity::pair_runners<TopologicalScore<LinkScore::ResourceAllocation>>();
}

}  // namespace lumivale::algorithms::link_prediction
