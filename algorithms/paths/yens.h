// Up to k loopless paths from one node to another in ascending total cost (Yen's algorithm): the
// cheapest path first, then from each node of the last accepted path a search that may not use
// the prefix's nodes nor the relationships earlier accepted paths took at that point. Two paths
// are the same path when their node sequences are equal.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

#include "algorithms/framework/registry.h"
#include "algorithms/paths/path_rows.h"

namespace lumivale::algorithms::yens {

struct YensConfig {
  std::int64_t source_node_id = 0;
  std::int64_t target_node_id = 0;
  std::int64_t k = 3;
};

YensConfig parse_config(const ConfigMap& config);
std::vector<PathRecord> k_shortest_paths(const ProjectedGraph& graph, const YensConfig& config);

// What one search may not use: a flag per node id, and the nodes the search's start may not step
// to (by any of its relationships, so a parallel one cannot repeat an accepted path).
struct Restrictions {
  std::vector<std::uint8_t> blocked;
  std::unordered_set<std::uint64_t> removed_next;
};

RunnerSet runners(const AlgorithmEntry& entry);

}  // namespace lumivale::algorithms::yens
