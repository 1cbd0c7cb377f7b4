// Breadth-first search from one source: one path per reached node, each with the fewest
// relationships, in the order the search reached them; a target stops the search at its level.
#pragma once

#include <optional>

#include "algorithms/framework/registry.h"
#include "algorithms/paths/path_rows.h"

namespace lumivale::algorithms::bfs {

struct BfsConfig {
  std::uint64_t source_node_id = 0;
  std::optional<std::uint64_t> target_node_id;
  std::optional<std::uint64_t> max_depth;
};

BfsConfig parse_config(const ConfigMap& config);
SearchTree search(const ProjectedGraph& graph, const BfsConfig& config);
std::vector<PathRecord> compute(const ProjectedGraph& graph, const BfsConfig& config);
RunnerSet runners(const AlgorithmEntry& entry);

}  // namespace lumivale::algorithms::bfs
