// k-nearest neighbours by node properties: each node's feature vector is built from the numeric
// properties named by "nodeProperties" (a list property spans as many coordinates as the first
// node holding it has elements; Bool 1/0, Integer and Float rounded to 32-bit floats, anything
// else 0.0), and two nodes score 1 / (1 + their Euclidean distance) in 32-bit floats. Every node
// starts from min(n - 1, topK) others drawn by its own xorshift64* generator (seeded with
// randomSeed + its position), then up to maxIterations rounds let it adopt better nodes among the
// neighbours of its neighbours, until no list changes. The answer is every node's list, best
// first, as (node, neighbour, score) rows with score >= similarityCutoff, in node order; the same
// seed gives the same rows whatever the number of workers. Only the node set of the projection
// is read, never its relationships.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "algorithms/framework/config.h"
#include "algorithms/framework/registry.h"
#include "algorithms/framework/rows.h"

namespace lumivale::algorithms {
class ProjectedGraph;
}

namespace lumivale::algorithms::similarity::knn_property {

struct KnnPropertyConfig {
  std::vector<std::string> node_properties;  // at least one, a name given twice counts twice
  std::int64_t top_k = 10;
  std::int64_t max_iterations = 5;
  double similarity_cutoff = 0.0;
  std::int64_t random_seed = 42;
  // "nodeProperties" (a text is a list of one; a list keeps its texts), "topK", "maxIterations",
  // "similarityCutoff" (an integer widened), "randomSeed", in that order; no range checks.
  static KnnPropertyConfig parse(const ConfigMap& config);
};

// The neighbour table (two copies) and the feature matrix are charged before anything is drawn,
// so an oversized topK fails at once with Cancelled "memory limit exceeded"; the sample and every
// round run in blocks of nodes with the statement's limits checked between them.
std::vector<ScoredPair> knn_property_compute(const ProjectedGraph& graph,
                                             const KnnPropertyConfig& config);

RunnerSet runners(const AlgorithmEntry& entry);

}  // namespace lumivale::algorithms::similarity::knn_property
