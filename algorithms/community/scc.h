// Strongly connected components: two nodes share a component when each reaches the other along
// the projection's directions; a component is named by its smallest node id. Tarjan's search with
// its own stack of frames on the heap, on the calling thread, so a path as long as the graph costs
// no thread stack.
#pragma once

#include "algorithms/community/community_result.h"
#include "algorithms/framework/registry.h"

namespace lumivale::algorithms::community::scc {

// Cancelled "timeout" or "memory limit exceeded" at a check (before each new search, and now and
// then inside a long one).
CommunityResult compute(const ProjectedGraph& graph);
RunnerSet runners(const AlgorithmEntry& entry);

}  // namespace lumivale::algorithms::community::scc
