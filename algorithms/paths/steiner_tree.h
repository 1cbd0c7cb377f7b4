// Steiner trees by Mehlhorn's 2-approximation: a search from all terminals at once gives every
// reached node its nearest terminal (its region); each relationship between two regions proposes
// a bridge between their terminals; Kruskal's method over the regions keeps the cheapest bridges
// that join them, and the kept bridges' walks are the tree.
#pragma once

#include <cstdint>
#include <vector>

#include "algorithms/framework/config.h"
#include "algorithms/framework/projected_graph.h"
#include "algorithms/framework/registry.h"
#include "algorithms/paths/tree_rows.h"

namespace lumivale::algorithms::steiner_tree {

struct Config {
  std::int64_t source_node_id = 0;
  std::vector<std::int64_t> target_node_ids;

  // sourceNodeId, then targetNodeIds, with their own texts; the first failure throws.
  static Config parse(const ConfigMap& config);
};

// Both lists ascending. A negative weight on a relationship leaving a reached node fails.
TreeResult compute(const ProjectedGraph& graph, const Config& config);
RunnerSet runners(const AlgorithmEntry& entry);

}  // namespace lumivale::algorithms::steiner_tree
