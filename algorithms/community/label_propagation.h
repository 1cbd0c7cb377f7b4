// Label propagation: every node starts with its own id as its label and, round after round, takes
// the label with the largest vote among its neighbours (ties to the smaller label), until a round
// changes nothing or the round limit is reached. A node's neighbours are the ends of its out-visit
// then its in-visit, every relationship once per visit, so a self-loop votes twice for its node
// (four times under UNDIRECTED, where each visit sees both lists). Unweighted projections vote 1
// per relationship, weighted ones the relationship's weight.
//
// The nodes are first split by a greedy colouring into classes of which no two members are
// neighbours; a round updates the classes one after the other, the members of one class together
// on the pool from the labels as they stand. Since members of a class never read each other's
// labels, the communities are the same whatever the number of workers. No random numbers are drawn.
#pragma once

#include <cstdint>

#include "algorithms/community/community_result.h"
#include "algorithms/framework/registry.h"

namespace lumivale::algorithms::community::label_propagation {

inline constexpr std::int64_t kDefaultMaxIterations = 10;

// Runs at most `max_iterations` rounds (none when it is 0 or negative). Cancelled "timeout" or
// "memory limit exceeded" at a check between its phases, at the start of each round or between
// two colour classes.
CommunityResult compute(const ProjectedGraph& graph, std::int64_t max_iterations);
RunnerSet runners(const AlgorithmEntry& entry);

}  // namespace lumivale::algorithms::community::label_propagation
