// Weakly connected components: every node of the projection gets the smallest node id of the
// nodes it reaches when relationship directions are ignored. A lock-free parallel union-find over
// a parent array indexed by node id, every tree rooted at its smallest id.
#pragma once

#include "algorithms/community/community_result.h"
#include "algorithms/framework/registry.h"

namespace lumivale::algorithms::community::wcc {

// Cancelled "timeout" or "memory limit exceeded" at a check between its phases.
CommunityResult compute(const ProjectedGraph& graph);
RunnerSet runners(const AlgorithmEntry& entry);

}  // namespace lumivale::algorithms::community::wcc
