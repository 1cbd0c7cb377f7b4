// Degree centrality: the number of a node's relationships in the projection's orientation (a
// self-loop once, parallel relationships one by one), never a sum of weights. It has no settings
// of its own.
#pragma once

#include <vector>

#include "algorithms/framework/registry.h"

namespace lumivale::algorithms {
class ProjectedGraph;
}

namespace lumivale::algorithms::centrality::degree {

// One limit check, then every listed node's out-degree in the view's orientation; NaN elsewhere.
std::vector<double> compute(const ProjectedGraph& graph);
RunnerSet runners(const AlgorithmEntry& entry);

}  // namespace lumivale::algorithms::centrality::degree
