// Betweenness centrality by Brandes' method on the unweighted projection: one breadth-first search
// per source, then the pair dependencies accumulated backwards; all sources or a seeded sample
// (its sums scaled by N / k), optionally divided by (N - 1)(N - 2). Sources run in parallel; the
// per-worker sums are added at the end, so the last bits may differ between runs.
#pragma once

#include <cstdint>
#include <vector>

#include "algorithms/centrality/source_sampling.h"
#include "algorithms/framework/config.h"
#include "algorithms/framework/projected_graph.h"
#include "algorithms/framework/registry.h"

namespace lumivale::algorithms::centrality::betweenness {

struct Config {
  SourceSampling sampling;
  bool normalize = false;
};

// The working state of one worker, reset after each source only where that source's search went.
struct BrandesState {
  explicit BrandesState(std::uint64_t bound);
  std::vector<double> paths;       // shortest-path counts from the source
  std::vector<std::int32_t> dist;  // -1 unreached
  std::vector<double> dependency;
  std::vector<double> partial;     // this worker's sums
  std::vector<std::uint32_t> order;
  std::vector<std::uint32_t> frontier;
  std::vector<std::uint32_t> next;
};

// One source's dependencies added into state.partial.
void accumulate_source(BrandesState& state, const CsrView& out, std::uint64_t bound,
                       std::uint64_t source);

// samplingSize, samplingSeed, normalize; the first failing key throws its ConfigError.
Config parse_config(const ConfigMap& config);
std::vector<double> compute(const ProjectedGraph& graph, const Config& config);
RunnerSet runners(const AlgorithmEntry& entry);

}  // namespace lumivale::algorithms::centrality::betweenness
