// Triangle count: per node the number of triangles it lies in and its local clustering
// coefficient, the projection read as an undirected simple graph (direction, parallel
// relationships, self-loops and weights play no part). Each node's neighbour set is sorted and
// free of repeats; nodes are ranked by (set size, id) and each triangle is found once, from its
// lowest-ranked node by way of the middle one, by merging two forward lists. Any such order finds
// the same triangles, and the counts are integers, so the answer never depends on the workers.
#pragma once

#include "algorithms/framework/registry.h"
#include "algorithms/framework/rows.h"

namespace lumivale::algorithms {
class ProjectedGraph;
}

namespace lumivale::algorithms::community::triangle_count {

// Fields "triangleCount", "localClusteringCoefficient"; one row per id below the bound, (NaN, NaN)
// outside the projection. Cancelled "timeout" or "memory limit exceeded" after the neighbour sets,
// between counting blocks or after the counting.
MultiColumnResult compute(const ProjectedGraph& graph);
RunnerSet runners(const AlgorithmEntry& entry);

}  // namespace lumivale::algorithms::community::triangle_count
