// Node similarity: the Jaccard index |N(u) ∩ N(v)| / |N(u) ∪ N(v)| of every two-hop pair, over
// outgoing (NATURAL), incoming (REVERSE) or all (UNDIRECTED, the default) neighbours. Each node keeps
// its topK best partners at or above similarityCutoff, so a pair can be answered from both ends,
// each end subject to its own topK; the answer is sorted by score descending, then source, then
// target. In the live run the orientation setting picks the neighbour lists of a view in stored
// direction, so REVERSE means incoming neighbours on the live graph and on catalog graphs alike.
#pragma once

#include <cstdint>
#include <vector>

#include "algorithms/framework/config.h"
#include "algorithms/framework/registry.h"
#include "algorithms/framework/rows.h"

namespace lumivale::algorithms {
class ProjectedGraph;
}

namespace lumivale::algorithms::similarity::node_similarity {

struct Settings {
  std::int64_t top_k = 10;
  double similarity_cutoff = 1e-42;
  Orientation orientation = Orientation::Undirected;
};

// "orientation" (absent or not a text: UNDIRECTED; another name fails), "topK", "similarityCutoff".
Settings parse(const ConfigMap& config);
// Cancelled "timeout" or "memory limit exceeded" before or after the neighbour sets, between blocks
// of the scoring, or before the answer is sorted.
std::vector<ScoredPair> compute(const ProjectedGraph& graph, const Settings& settings);
RunnerSet runners(const AlgorithmEntry& entry);

}  // namespace lumivale::algorithms::similarity::node_similarity
