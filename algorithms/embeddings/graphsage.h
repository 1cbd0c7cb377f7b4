// Inference-only GraphSAGE with the mean aggregator: every node starts from its numeric feature
// properties (scaled to unit length) or from a sparse random row seeded by the seed and its id, and
// each layer replaces a node's row by the mean of its own and its neighbours' rows, scaled to unit
// length. No weights, no non-linearity. Each row of a layer is computed by one worker from the
// previous layer, so the result is the same for any number of workers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "algorithms/embeddings/embedding_result.h"
#include "algorithms/framework/registry.h"

namespace lumivale::algorithms::embeddings::graphsage {

struct GraphSageConfig {
  std::uint64_t embedding_dimension = 64;
  std::uint64_t num_layers = 2;
  bool concatenate_layers = false;
  std::uint64_t random_seed = 42;
  std::vector<std::string> feature_properties;

  // embeddingDimension, numLayers, concatenateLayers, randomSeed, featureProperties (lenient:
  // a non-List is no list, non-String elements are skipped), then the two range checks.
  static GraphSageConfig parse(const ConfigMap& config);
};

// The random start row of `node`: entries +√3, −√3 or 0 from a generator seeded with seed + node.
std::vector<float> random_row(std::uint64_t seed, std::uint64_t node, std::uint64_t dimension);

// Cancelled "timeout" or "memory limit exceeded" before the features or before a layer.
EmbeddingResult compute(const ProjectedGraph& graph, const GraphSageConfig& config);
RunnerSet runners(const AlgorithmEntry& entry);

}  // namespace lumivale::algorithms::embeddings::graphsage
