// Cosine similarity of neighbour-membership vectors: |N(u) ∩ N(v)| / sqrt(|N(u)| · |N(v)|) for every
// pair that shares a neighbour, the neighbours taken over both directions. Every node keeps its
// topK best partners at or above similarityCutoff; each unordered pair is answered at most once,
// from its smaller id and only when the larger is among the smaller's best (even when the smaller
// is not among the larger's). Sorted by score descending, then source, then target.
#pragma once

#include <cstdint>
#include <vector>

#include "algorithms/framework/config.h"
#include "algorithms/framework/registry.h"
#include "algorithms/framework/rows.h"

namespace lumivale::algorithms {
class ProjectedGraph;
}

namespace lumivale::algorithms::similarity::cosine_similarity {

struct Settings {
  std::int64_t top_k = 10;
  double similarity_cutoff = 1e-42;
};

// "topK", then "similarityCutoff"; no range limits.
Settings parse(const ConfigMap& config);
// Cancelled "timeout" or "memory limit exceeded" before or after the neighbour sets, or between
// blocks of the scoring.
std::vector<ScoredPair> compute(const ProjectedGraph& graph, const Settings& settings);
RunnerSet runners(const AlgorithmEntry& entry);

}  // namespace lumivale::algorithms::similarity::cosine_similarity
