// Longest path in a DAG: per node the largest total cost of a path ending at it (0.0 for the empty
// path), by one pass over a topological order; a cycle is refused as by the topological sort.
#pragma once

#include <vector>

#include "algorithms/framework/registry.h"

namespace lumivale::algorithms::longest_path {

std::vector<double> compute(const ProjectedGraph& graph);
RunnerSet runners(const AlgorithmEntry& entry);

}  // namespace lumivale::algorithms::longest_path
