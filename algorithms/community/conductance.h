// Conductance of a stored community assignment: per community C (named by the values of
// communityProperty) cut(C) / min(vol(C), vol(V) - vol(C)), where every visit of the projection
// adds half its weight to the volume of both ends' communities and, between two communities, to
// both cuts. Communities without volume, or holding all of it, are skipped (but counted). The
// row holds the number of communities and the minimum, maximum and mean over the others.
#pragma once

#include <string>

#include "algorithms/framework/registry.h"
#include "algorithms/framework/rows.h"

namespace lumivale::algorithms::community::conductance {

// "communityCount", "minConductance", "maxConductance" and "meanConductance". Cancelled "timeout"
// or "memory limit exceeded" at the one check after the assignment.
StatsMap compute(const ProjectedGraph& graph, const std::string& property);
RunnerSet runners(const AlgorithmEntry& entry);

}  // namespace lumivale::algorithms::community::conductance
