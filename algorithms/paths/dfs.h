// Depth-first search from one source with an explicit stack (any depth): one path per discovered
// node, its path in the depth-first tree, in pre-order; a target stops the search when found.
#pragma once

#include <optional>

#include "algorithms/framework/registry.h"
#include "algorithms/paths/path_rows.h"

namespace lumivale::algorithms::dfs {

struct DfsConfig {
  std::uint64_t source_node_id = 0;
  std::optional<std::uint64_t> target_node_id;
  std::optional<std::uint64_t> max_depth;
};

DfsConfig parse_config(const ConfigMap& config);
SearchTree search(const ProjectedGraph& graph, const DfsConfig& config);
std::vector<PathRecord> compute(const ProjectedGraph& graph, const DfsConfig& config);
RunnerSet runners(const AlgorithmEntry& entry);

}  // namespace lumivale::algorithms::dfs
