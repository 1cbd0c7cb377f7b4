// Shortest paths from every node of the projection, one search per source spread over the worker
// pool: per source its `topK` cheapest reachable targets (all with 0 or less), by source in node
// order, then by ascending cost. The same rows whatever the number of workers.
#pragma once

#include "algorithms/framework/registry.h"
#include "algorithms/paths/path_rows.h"

namespace lumivale::algorithms::all_pairs {

std::int64_t parse_config(const ConfigMap& config);
std::vector<PathRecord> compute(const ProjectedGraph& graph, std::int64_t top_k);
RunnerSet runners(const AlgorithmEntry& entry);

}  // namespace lumivale::algorithms::all_pairs
