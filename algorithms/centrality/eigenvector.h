// Eigenvector centrality: power iteration on the projection's adjacency, each node fed by the
// scores of the nodes that point at it (times the relationship's weight in a weighted projection),
// the vector scaled to unit length after every step, without damping or teleport. A vector that
// vanishes ends the iteration and the one before it is the answer.
#pragma once

#include <cstdint>
#include <vector>

#include "algorithms/framework/config.h"
#include "algorithms/framework/registry.h"

namespace lumivale::algorithms {
class ProjectedGraph;
}

namespace lumivale::algorithms::centrality::eigenvector {

struct Config {
  std::int64_t max_iterations = 100;
  double tolerance = 1e-7;
};

// maxIterations, tolerance; the first failing key throws its ConfigError.
Config parse_config(const ConfigMap& config);
std::vector<double> compute(const ProjectedGraph& graph, const Config& config);
RunnerSet runners(const AlgorithmEntry& entry);

}  // namespace lumivale::algorithms::centrality::eigenvector
