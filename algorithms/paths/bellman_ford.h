// Single-source shortest paths over weights that may be negative: a first-in first-out worklist
// that takes a node again whenever its distance drops, ending with an error once one node's
// distance has dropped as often as the projection has nodes (a negative cycle the source reaches).
// Projections without weights are answered by the hop-count search, which delta-stepping shares,
// as it shares the path building.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "algorithms/framework/registry.h"
#include "algorithms/paths/path_rows.h"

namespace lumivale::algorithms::bellman_ford {

struct BellmanFordConfig {
  std::uint64_t source_node_id = 0;
  std::optional<std::uint64_t> target_node_id;
};

// What a finished search leaves to build paths from, per node id.
struct SearchState {
  std::uint64_t source = 0;
  std::vector<double> dist;                        // +inf = not reached
  std::vector<std::uint32_t> parent;               // all ones = none
  std::vector<std::uint64_t> parent_relationship;  // all ones = none
};

inline constexpr std::uint32_t kNoParent = ~std::uint32_t{0};
inline constexpr std::uint64_t kNoRelationship = ~std::uint64_t{0};

BellmanFordConfig parse_config(const ConfigMap& config);
std::vector<PathRecord> compute(const ProjectedGraph& graph, const BellmanFordConfig& config);

// Appends the path from the source to `target` when its distance is finite and the parent chain
// reaches the source.
void build_path(const SearchState& state, std::uint64_t target, std::vector<PathRecord>& out);
// With a target its one path (none when it lies at or above the bound); without one a path per
// node with a finite distance other than the source, by ascending id.
std::vector<PathRecord> collect_paths(const SearchState& state,
                                      const std::optional<std::uint64_t>& target);
// Every relationship counts one hop. Without a target: one record per reached node (ascending id,
// empty lists, the hop count as total); with one: its path with costs 0, 1, 2, ...
std::vector<PathRecord> hop_count_search(const ProjectedGraph& graph, std::uint64_t source,
                                         const std::optional<std::uint64_t>& target);

RunnerSet runners(const AlgorithmEntry& entry);

}  // namespace lumivale::algorithms::bellman_ford
