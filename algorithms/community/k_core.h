// K-core decomposition: each node's coreness, the largest k such that the node lies in a subgraph
// where every node has at least k relationships to the others. Direction plays no part;
// relationships count with their multiplicity, a node's relationships to itself not at all. Both
// walks of the projection are counted, so under UNDIRECTED (where each walk sees both lists) every
// coreness doubles. Nodes are peeled in rising order of their remaining degree, in time linear in
// nodes, relationships and the largest degree.
#pragma once

#include "algorithms/community/community_result.h"
#include "algorithms/framework/registry.h"

namespace lumivale::algorithms::community::k_core {

// Cancelled "timeout" or "memory limit exceeded" at a check between its phases.
CommunityResult compute(const ProjectedGraph& graph);
RunnerSet runners(const AlgorithmEntry& entry);

}  // namespace lumivale::algorithms::community::k_core
