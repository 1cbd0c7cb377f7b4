// Harmonic closeness: per source the sum of 1 / distance over the nodes it reaches, divided by
// N - 1 (normalize, the default) or left as it is. Unreached nodes add nothing, so graphs that fall
// apart score sensibly. Only sources get a score.
#pragma once

#include <vector>

#include "algorithms/centrality/source_sampling.h"
#include "algorithms/framework/config.h"
#include "algorithms/framework/registry.h"

namespace lumivale::algorithms {
class ProjectedGraph;
}

namespace lumivale::algorithms::centrality::harmonic {

struct Config {
  SourceSampling sampling;
  bool normalize = true;
};

// samplingSize, samplingSeed, normalize; the first failing key throws its ConfigError.
Config parse_config(const ConfigMap& config);
std::vector<double> compute(const ProjectedGraph& graph, const Config& config);
RunnerSet runners(const AlgorithmEntry& entry);

}  // namespace lumivale::algorithms::centrality::harmonic
