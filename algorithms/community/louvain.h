// Louvain: levels of local moving (single nodes to the neighbouring community of the largest
// gain) and aggregation (each community becomes one node of the next level's graph), until a level
// merges nothing or the level cap is reached. The graph is taken as undirected. A node's value is
// the smallest node id of its community; the statistics add the modularity of the final partition
// and the number of levels run. Local moving is sequential so that the answer is the same for any
// number of workers; building and merging the level graphs run on the pool.
#pragma once

#include <cstdint>

#include "algorithms/community/community_result.h"
#include "algorithms/framework/registry.h"

namespace lumivale::algorithms::community::louvain {

// Cancelled "timeout" or "memory limit exceeded" at a check after the level-0 graph, at the start
// of every level or of every local-moving round.
CommunityResult compute(const ProjectedGraph& graph, std::int64_t max_levels,
                        std::int64_t max_iterations);
RunnerSet runners(const AlgorithmEntry& entry);

}  // namespace lumivale::algorithms::community::louvain
