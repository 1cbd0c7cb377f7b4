// Seeded random walks: from one start node, or from every node of the projection, a number of
// walks of a number of steps, each step one outgoing relationship chosen uniformly or in
// proportion to the weights; a node without outgoing relationships ends a walk. Every start has
// its own generator seeded from the seed and its id, so the walks do not depend on how the starts
// are split over the workers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "algorithms/framework/registry.h"
#include "algorithms/framework/xorshift.h"
#include "algorithms/paths/path_rows.h"

namespace lumivale::algorithms::random_walk {

struct RandomWalkConfig {
  std::optional<std::int64_t> source_node_id;
  std::int64_t walks_per_node = 10;
  std::int64_t walk_length = 80;
  std::uint64_t seed = 0;  // never 0 after parsing
};

RandomWalkConfig parse_config(const ConfigMap& config);
// The seed a randomSeed of 0 stands for: the wall clock's nanoseconds since 1970.
std::uint64_t wall_clock_seed();

struct Candidate {
  std::uint64_t neighbour;
  std::uint64_t relationship;
  double weight;
};
// The index the visitor rule picks among `candidates` (at least one) with one draw.
std::size_t choose(std::span<const Candidate> candidates, XorShift64Star& generator);

std::vector<PathRecord> compute(const ProjectedGraph& graph, const RandomWalkConfig& config);
RunnerSet runners(const AlgorithmEntry& entry);

}  // namespace lumivale::algorithms::random_walk
