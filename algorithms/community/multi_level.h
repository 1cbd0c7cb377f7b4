// What Louvain and Leiden share: their level settings, the weighted undirected graph of one level
// (the projection merged into one list per node, or communities merged into nodes), the
// renumbering of a partition by first appearance and the modularity of a level-0 partition.
//
// Every list is kept in ascending neighbour order. Local moving breaks ties between equal gains by
// the order in which a node meets its neighbouring communities, so that order must depend on the
// graph alone, never on a hash function or on how a parallel pass was split.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "algorithms/framework/config.h"
#include "algorithms/framework/projected_graph.h"
#include "cypher/eval/statement_memory.h"

namespace lumivale::algorithms::community {

struct MultiLevelConfig {
  std::int64_t max_levels = 10;
  std::int64_t max_iterations = 10;
  // Checked for its type only.
  double tolerance = 0.0001;

  // Reads maxLevels, maxIterations and tolerance in this order; the first bad one throws its
  // ConfigError. Zero and negative caps are accepted (they run nothing).
  static MultiLevelConfig parse(const ConfigMap& config);
};

// One level's graph over dense indices 0 .. node_count - 1: node i's entries are
// neighbours/weights[offsets[i] .. offsets[i + 1]), one per distinct neighbour (i itself for a
// self entry), ascending.
struct WeightedAdjacency {
  std::vector<std::uint64_t> offsets;
  std::vector<std::uint32_t> neighbours;
  std::vector<double> weights;
  // The sum of each node's list, its self entry included.
  std::vector<double> degrees;
  // Half the sum of the degrees: the weight of the links, each counted once (a self entry holds
  // both ends of what it stands for).
  double total_weight = 0.0;
  std::uint32_t node_count = 0;

  std::uint64_t begin(std::uint32_t i) const { return offsets[i]; }
  std::uint64_t end(std::uint32_t i) const { return offsets[i + 1]; }
};

// The level-0 graph of `graph`, whose node ids `node_ids` (ascending) give the dense indices:
// per node its out-visits then its in-visits merged by neighbour (1.0 each when unweighted, else
// the visit's weight; a missing weight reads 1.0), neighbours outside the projection skipped. A
// self-relationship is visited once out and once in, so it adds twice its weight to the self
// entry. Merged in parallel; the result does not depend on the number of workers.
WeightedAdjacency build_weighted_adjacency(const ProjectedGraph& graph,
                                           std::span<const std::uint64_t> node_ids,
                                           cypher::eval::MemoryCharge& charge);

// Moves single nodes, one after another in index order, to the neighbouring community of the
// largest modularity gain at resolution 1 (2 x k_in x W - sigma_tot x k_i, W the total weight, half
// the degrees' sum; ties to the community met first, and to staying),
// round after round while a round moved some node and fewer than `max_iterations` rounds ran.
// `community` holds the starting partition (numbers below the node count) and the result. No node
// moves unless W > 0; with `nan_moves` a NaN W does not stop the moves either. Checks the limits at
// the start of every round.
void local_moving(const WeightedAdjacency& level, std::vector<std::uint32_t>& community,
                  std::int64_t max_iterations, bool nan_moves);

// Replaces every value of `partition` by its number in the order of first appearance (0, 1, ...)
// and answers how many there are.
std::uint32_t renumber(std::vector<std::uint32_t>& partition);

// The graph whose node c is community c of `level` (communities numbered 0 .. k - 1): its entry
// towards d sums half the weight of every entry between a member of c and a member of d (a link
// inside c thus adds its full weight to the self entry of c once).
WeightedAdjacency aggregate(const WeightedAdjacency& level,
                            std::span<const std::uint32_t> community, std::uint32_t k,
                            cypher::eval::MemoryCharge& charge);

// The ordinary (resolution 1) modularity of the level-0 partition `membership`: the sum over the
// communities in ascending order of in / 2W - (tot / 2W)^2; 0.0 when 2W is 0.
double partition_modularity(const WeightedAdjacency& level0,
                            std::span<const std::uint32_t> membership);

// Community values by node id below `bound`: the smallest node id of each node's final community,
// NO_COMMUNITY for the ids outside the projection.
std::vector<std::uint64_t> community_values(std::span<const std::uint64_t> node_ids,
                                            std::span<const std::uint32_t> membership,
                                            std::uint64_t bound,
                                            cypher::eval::MemoryCharge& charge);

}  // namespace lumivale::algorithms::community
