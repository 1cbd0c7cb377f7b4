// Node2Vec: biased second-order random walks over the projection (a node's neighbours are its
// outgoing and incoming ones together) and skip-gram training with negative sampling on the walk
// corpus. The corpus depends only on the seed and the graph; training updates two shared matrices
// from many workers without locks (relaxed atomic floats), so trained vectors are reproducible
// with one worker and depend on the interleaving with more.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "algorithms/embeddings/embedding_result.h"
#include "algorithms/framework/registry.h"

namespace lumivale::algorithms::embeddings::node2vec {

struct Node2VecConfig {
  std::uint64_t embedding_dimension = 128;
  std::uint64_t walks_per_node = 10;
  std::uint64_t walk_length = 80;
  std::uint64_t window_size = 10;
  std::uint64_t negative_sampling_rate = 5;
  std::uint64_t iterations = 1;
  double return_factor = 1.0;
  double in_out_factor = 1.0;
  double initial_learning_rate = 0.025;
  double min_learning_rate = 0.0001;
  std::uint64_t random_seed = 0;

  // The keys in that order (randomSeed last, after the range checks; 0: the wall clock).
  static Node2VecConfig parse(const ConfigMap& config);
};

// Every projected node's neighbours, outgoing and incoming together, without itself, ascending and
// without repeats: the list of node n is neighbours[offsets[n] .. offsets[n + 1]).
struct NeighbourLists {
  std::vector<std::uint64_t> offsets;  // node id bound + 1 entries
  std::vector<std::uint32_t> neighbours;

  std::span<const std::uint32_t> of(std::uint64_t node) const {
    return {neighbours.data() + offsets[node], neighbours.data() + offsets[node + 1]};
  }
};
NeighbourLists neighbour_lists(const ProjectedGraph& graph, cypher::eval::MemoryCharge& charge);

// The walks of start node `start`, in generation order, each at most walk_length + 1 nodes.
std::vector<std::vector<std::uint32_t>> walks_from(const NeighbourLists& lists, std::uint64_t start,
                                                   const Node2VecConfig& config);

// Cancelled "timeout" or "memory limit exceeded" before and after each phase and before each
// epoch.
EmbeddingResult compute(const ProjectedGraph& graph, const Node2VecConfig& config);
RunnerSet runners(const AlgorithmEntry& entry);

}  // namespace lumivale::algorithms::embeddings::node2vec
