// PageRank by power iteration: a random walk that follows an outgoing relationship with the
// damping probability and otherwise jumps to a node chosen uniformly, with the score of nodes
// without outgoing relationships spread over all nodes. The graph-catalog variant (the hidden
// `__gds_mode` setting) starts every node at 1 - d, teleports by 1 - d unscaled, drops the
// dangling mass and runs one iteration fewer. Weights are never read.
#pragma once

#include <cstdint>
#include <vector>

#include "algorithms/framework/config.h"
#include "algorithms/framework/registry.h"

namespace lumivale::algorithms {
class ProjectedGraph;
}

namespace lumivale::algorithms::centrality::pagerank {

struct Config {
  double damping_factor = 0.85;
  std::int64_t max_iterations = 20;
  double tolerance = 1e-7;
  bool gds_mode = false;
};

// dampingFactor, maxIterations, tolerance (the first failing key throws its ConfigError); then
// `__gds_mode`, true only for a boolean true and never an error.
Config parse_config(const ConfigMap& config);
// One score per id below the bound, NaN outside the projection. Cancelled at the start of an
// iteration when the deadline passed or memory ran out.
std::vector<double> compute(const ProjectedGraph& graph, const Config& config);
RunnerSet runners(const AlgorithmEntry& entry);

}  // namespace lumivale::algorithms::centrality::pagerank
