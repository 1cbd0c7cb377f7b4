// Fast random projection: sparse random start vectors (entries 0 or ±√3, one generator through the
// node list), smoothed over the graph for a few levels, each level normalised row by row, and the
// levels added up with the given weights. Every row of a level is summed by one worker in
// adjacency order and the generator runs on the calling thread, so a fixed seed gives bit-identical
// vectors whatever the number of workers.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "algorithms/embeddings/embedding_result.h"
#include "algorithms/framework/registry.h"

namespace lumivale::algorithms::embeddings::fastrp {

struct FastRpConfig {
  std::vector<double> iteration_weights;  // at least one
  std::uint64_t embedding_dimension = 128;
  double normalization_strength = 0.0;
  std::uint64_t random_seed = 0;  // never 0 after parsing unless the clock said so

  // embeddingDimension, iterationWeights, normalizationStrength, randomSeed, in that order.
  static FastRpConfig parse(const ConfigMap& config);
};

// The weights of a text: pieces between commas, white space trimmed, empty pieces skipped, each a
// decimal number (or inf, infinity, nan in any case). Throws InvalidConfig.
std::vector<double> parse_weights_text(std::string_view text);

// Cancelled "timeout" or "memory limit exceeded" before the start matrix, after it, or before a
// level.
EmbeddingResult compute(const ProjectedGraph& graph, const FastRpConfig& config);
RunnerSet runners(const AlgorithmEntry& entry);

}  // namespace lumivale::algorithms::embeddings::fastrp
