// Modularity of a stored community assignment: the communities that the values of a node
// property name (communityProperty), scored as the sum over the communities of intra / m -
// (tot / 2m)^2, where every visit of the projection adds half its weight to m, to the volume of
// both ends' communities and, between two members of one community, to its intra weight.
// Statistics only: the row holds the score and the number of communities.
#pragma once

#include <string>

#include "algorithms/framework/registry.h"
#include "algorithms/framework/rows.h"

namespace lumivale::algorithms::community::modularity {

// "modularity" and "communityCount". Cancelled "timeout" or "memory limit exceeded" at the one
// check after the assignment.
StatsMap compute(const ProjectedGraph& graph, const std::string& property);
RunnerSet runners(const AlgorithmEntry& entry);

}  // namespace lumivale::algorithms::community::modularity
