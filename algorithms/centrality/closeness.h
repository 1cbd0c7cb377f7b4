// Closeness centrality: per source the number of nodes it reaches over the sum of their
// distances (relationships counted along the projection's orientation, weights never read), or in
// the Wasserman-Faust form that also weighs the share of nodes reached. Only sources get a score.
#pragma once

#include <vector>

#include "algorithms/centrality/source_sampling.h"
#include "algorithms/framework/config.h"
#include "algorithms/framework/registry.h"

namespace lumivale::algorithms {
class ProjectedGraph;
}

namespace lumivale::algorithms::centrality::closeness {

struct Config {
  SourceSampling sampling;
  bool wasserman_faust = false;
};

// samplingSize, samplingSeed, useWassermanFaust; the first failing key throws its ConfigError.
Config parse_config(const ConfigMap& config);
std::vector<double> compute(const ProjectedGraph& graph, const Config& config);
RunnerSet runners(const AlgorithmEntry& entry);

}  // namespace lumivale::algorithms::centrality::closeness
