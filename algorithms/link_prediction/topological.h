// The topological link-prediction scores: candidates for a missing relationship ranked by the
// neighbourhoods around each pair. N(x) holds x's neighbours over relationships in either
// direction (so orientation changes nothing), without x, parallel relationships once. Only pairs
// sharing a neighbour are scored, even by preferentialAttachment and totalNeighbors; a pair is
// kept when its score is finite and at or above "cutoff" (the default 1e-42 leaves out zero
// scores, a NaN cutoff keeps nothing). Each node keeps its "topK" best partners on either side
// (higher score, then smaller partner id), and a pair is answered once, as (smaller, larger), when
// the larger is among the smaller's kept partners; rows are sorted by score descending, then
// source, then target.
#pragma once

#include <cstdint>
#include <vector>

#include "algorithms/framework/config.h"
#include "algorithms/framework/registry.h"
#include "algorithms/framework/rows.h"

namespace lumivale::algorithms {
class ProjectedGraph;
}

namespace lumivale::algorithms::link_prediction {

enum class LinkScore : std::uint8_t {
  CommonNeighbors,         // |C|, C = N(u) ∩ N(w)
  TotalNeighbors,          // |N(u)| + |N(w)| - |C|
  PreferentialAttachment,  // |N(u)| * |N(w)|
  AdamicAdar,              // sum over z in C, ascending, of 1 / ln |N(z)|
  ResourceAllocation,      // sum over z in C, ascending, of 1 / |N(z)|
};

struct LinkPredictionConfig {
  std::int64_t top_k = 10;
  double cutoff = 1e-42;
  // "topK" then "cutoff" (an integer widened); no range checks.
  static LinkPredictionConfig parse(const ConfigMap& config);
};

// Cancelled "timeout" or "memory limit exceeded" before or after the neighbour sets, between
// blocks of the scoring, or before the answer is sorted.
std::vector<ScoredPair> link_prediction_compute(const ProjectedGraph& graph,
                                                const LinkPredictionConfig& config, LinkScore score);

RunnerSet common_neighbors_runners(const AlgorithmEntry& entry);
RunnerSet total_neighbors_runners(const AlgorithmEntry& entry);
RunnerSet preferential_attachment_runners(const AlgorithmEntry& entry);
RunnerSet adamic_adar_runners(const AlgorithmEntry& entry);
RunnerSet resource_allocation_runners(const AlgorithmEntry& entry);

}  // namespace lumivale::algorithms::link_prediction
