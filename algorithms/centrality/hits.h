// HITS: every node gets an authority score (the hub scores of the nodes pointing at it) and a hub
// score (the new authority scores of the nodes it points at), both vectors scaled to unit length
// after every step. A vector that vanishes becomes zero and the iteration goes on; the change of
// an iteration adds both differences of a node. Weights are never read.
#pragma once

#include <cstdint>

#include "algorithms/framework/config.h"
#include "algorithms/framework/registry.h"
#include "algorithms/framework/rows.h"

namespace lumivale::algorithms {
class ProjectedGraph;
}

namespace lumivale::algorithms::centrality::hits {

struct Config {
  std::int64_t max_iterations = 50;
  double tolerance = 1e-7;
};

// maxIterations, tolerance; the first failing key throws its ConfigError.
Config parse_config(const ConfigMap& config);
// Fields "auth", "hub"; one row per id below the bound, (NaN, NaN) outside the projection.
MultiColumnResult compute(const ProjectedGraph& graph, const Config& config);
RunnerSet runners(const AlgorithmEntry& entry);

}  // namespace lumivale::algorithms::centrality::hits
