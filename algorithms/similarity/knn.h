// k-nearest neighbours by neighbour sets: for every node its topK most Jaccard-similar partners
// among the nodes that share a neighbour with it, the neighbours taken over both directions (so
// orientation and relationship direction play no part). Exact within those candidates; a pair is
// answered from both ends, each subject to its own topK. The answer lists owners ascending, each
// owner's partners by score descending, then partner ascending.
#pragma once

#include <cstdint>
#include <vector>

#include "algorithms/framework/config.h"
#include "algorithms/framework/registry.h"
#include "algorithms/framework/rows.h"

namespace lumivale::algorithms {
class ProjectedGraph;
}

namespace lumivale::algorithms::similarity::knn {

struct Settings {
  std::int64_t top_k = 10;
  double similarity_cutoff = 0.0;
};

// "topK", then "similarityCutoff"; no range limits.
Settings parse(const ConfigMap& config);
// Cancelled "timeout" or "memory limit exceeded" before or after the neighbour sets, or between
// blocks of the scoring.
std::vector<ScoredPair> compute(const ProjectedGraph& graph, const Settings& settings);
RunnerSet runners(const AlgorithmEntry& entry);

}  // namespace lumivale::algorithms::similarity::knn
