// HashGNN: binary vectors by hash-based message passing. Every node starts with a few random bits;
// each iteration a node's new bits are MinHash picks over its own bits and a random share of its
// neighbours' bits. Every generator depends only on the seed, the iteration and the node id, so
// a fixed seed gives the same vectors for any number of workers.
#pragma once

#include <cstdint>
#include <vector>

#include "algorithms/embeddings/embedding_result.h"
#include "algorithms/framework/registry.h"

namespace lumivale::algorithms::embeddings::hashgnn {

struct HashGnnConfig {
  std::uint64_t embedding_dimension = 128;
  std::uint64_t embedding_density = 2;
  std::uint64_t iterations = 3;
  double neighbor_influence = 1.0;
  std::uint64_t random_seed = 0;

  // embeddingDimension, embeddingDensity, iterations, their range check, then neighborInfluence
  // and randomSeed (0: the wall clock).
  static HashGnnConfig parse(const ConfigMap& config);
};

// The bit indexes node `node` starts with, in draw order (repeats kept).
std::vector<std::uint64_t> initial_bits(std::uint64_t seed, std::uint64_t node,
                                        std::uint64_t dimension, std::uint64_t density);

// Cancelled "timeout" or "memory limit exceeded" before the start bits, after them, or before an
// iteration.
EmbeddingResult compute(const ProjectedGraph& graph, const HashGnnConfig& config);
RunnerSet runners(const AlgorithmEntry& entry);

}  // namespace lumivale::algorithms::embeddings::hashgnn
