// Single-source shortest paths by buckets of tentative distance: the nodes of the lowest non-empty
// bucket are settled by repeated passes over their light relationships (weight at most the bucket
// width), then their heavy ones are relaxed once. Without a width, or with one that is not
// positive, the width is a sixteenth of the largest weight and at least 1. Projections without
// weights take the hop-count search; paths are built as Bellman-Ford builds them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "algorithms/framework/registry.h"
#include "algorithms/paths/path_rows.h"

namespace lumivale::algorithms::delta_stepping {

struct DeltaSteppingConfig {
  std::uint64_t source_node_id = 0;
  std::optional<std::uint64_t> target_node_id;
  double delta = 0.0;
};

DeltaSteppingConfig parse_config(const ConfigMap& config);
// The width a run uses: `requested` when it is above 0, else a sixteenth of the largest of the
// projection's `weights` and at least 1 (negative and NaN weights raise nothing).
double bucket_width(std::span<const double> weights, double requested);
// floor(distance / width): 0 for a negative or NaN quotient, the largest index from 2^64 up.
std::uint64_t bucket_index(double distance, double width);
std::vector<PathRecord> compute(const ProjectedGraph& graph, const DeltaSteppingConfig& config);
RunnerSet runners(const AlgorithmEntry& entry);

}  // namespace lumivale::algorithms::delta_stepping
