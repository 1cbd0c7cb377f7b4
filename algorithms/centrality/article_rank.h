// ArticleRank: PageRank whose contributions are divided by the source's out-degree plus the
// projection's average out-degree, which damps what nodes with few outgoing relationships hand
// on. Every node starts at 1 - d and teleports by 1 - d; no dangling mass is spread and the hidden
// graph-catalog setting changes nothing. Weights are never read.
#pragma once

#include <cstdint>
#include <vector>

#include "algorithms/framework/config.h"
#include "algorithms/framework/registry.h"

namespace lumivale::algorithms {
class ProjectedGraph;
}

namespace lumivale::algorithms::centrality::article_rank {

struct Config {
  double damping_factor = 0.85;
  std::int64_t max_iterations = 20;
  double tolerance = 1e-7;
};

// dampingFactor, maxIterations, tolerance; the first failing key throws its ConfigError.
Config parse_config(const ConfigMap& config);
std::vector<double> compute(const ProjectedGraph& graph, const Config& config);
RunnerSet runners(const AlgorithmEntry& entry);

}  // namespace lumivale::algorithms::centrality::article_rank
