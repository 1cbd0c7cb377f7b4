// Single-source shortest paths over non-negative weights: one path per reached node by ascending
// target id, or the single path to a target, the search stopping once the target is settled.
#pragma once

#include <optional>

#include "algorithms/framework/registry.h"
#include "algorithms/paths/path_rows.h"

namespace lumivale::algorithms::dijkstra {

struct DijkstraConfig {
  std::uint64_t source_node_id = 0;
  std::optional<std::uint64_t> target_node_id;
};

DijkstraConfig parse_config(const ConfigMap& config);
std::vector<PathRecord> compute(const ProjectedGraph& graph, const DijkstraConfig& config);
RunnerSet runners(const AlgorithmEntry& entry);

}  // namespace lumivale::algorithms::dijkstra
