// Kahn's topological sort: each node of the projection gets its zero-based position as a score; a
// projection with a cycle (a self-loop, any undirected relationship) is refused with how many
// nodes could be ordered.
#pragma once

#include <vector>

#include "algorithms/framework/registry.h"

namespace lumivale::algorithms::topological_sort {

std::vector<double> compute(const ProjectedGraph& graph);
RunnerSet runners(const AlgorithmEntry& entry);

}  // namespace lumivale::algorithms::topological_sort
