// Leiden: Louvain's levels with a refinement between local moving and aggregation. Inside each
// community that local moving found, nodes still alone join a neighbouring refined community of
// the same community when that strictly gains, heavier nodes first; the refined communities become
// the nodes of the next level, each starting in the community it came from. The answer is the
// composition of the refined partitions, so every community is connected. A node's value is the
// smallest node id of its community; no statistics of its own.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "algorithms/community/community_result.h"
#include "algorithms/community/multi_level.h"
#include "algorithms/framework/registry.h"

namespace lumivale::algorithms::community::leiden {

// The refinement of one level, built up group by group.
struct Refinement {
  std::vector<std::uint32_t> refined;
  std::vector<double> refined_tot;
  std::vector<std::uint32_t> refined_size;
};

// Refines the members of one local-moving community, in the order given, against `community`;
// `accumulator` (all 0.0) and `touched` (empty) are scratch space and are left as found.
void refine_group(const WeightedAdjacency& level, std::span<const std::uint32_t> community,
                  std::span<const std::uint32_t> group, Refinement& state,
                  std::vector<double>& accumulator, std::vector<std::uint32_t>& touched);

// Cancelled "timeout" or "memory limit exceeded" at a check after the level-0 graph, at the start
// of every level, of every local-moving round and before the refinement of every group.
CommunityResult compute(const ProjectedGraph& graph, std::int64_t max_levels,
                        std::int64_t max_iterations);
RunnerSet runners(const AlgorithmEntry& entry);

}  // namespace lumivale::algorithms::community::leiden
