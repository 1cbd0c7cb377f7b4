// What a community computation answers, a community id per node id, and the three modes' rows
// built from it: one stream row per node with a community (ascending id, whatever the number of
// workers), one statistics row counting the members of each community, and the write-back of the
// ids as Integer node properties with its row of counters.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "algorithms/framework/rows.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::algorithms::community {

using cypher::CypherValue;

// Marks a node id without a community: never streamed, counted or written.
inline constexpr std::uint64_t NO_COMMUNITY = std::numeric_limits<std::uint64_t>::max();

struct CommunityResult {
  // Indexed by node id below the projection's id bound.
  std::vector<std::uint64_t> assignment;
  // Statistics an algorithm adds; a name equal to a counted one replaces its value.
  std::vector<std::pair<std::string_view, CypherValue>> extra_stats;
};

AlgorithmOutput community_stream_rows(std::span<const std::uint64_t> assignment,
                                      const RequestedColumns& requested);
// nodeCount and communityCount, the two sizes with at least one community, then extra_stats.
StatsMap community_stats_map(const CommunityResult& result);
AlgorithmOutput community_stats_row(const CommunityResult& result, double compute_millis);
// Sets `property` to each node's community id as an Integer, node by node in ascending position,
// through the same write step as the score write-back (indexes on the key and trigger capture see
// it). Where a community is named by one of its nodes (`names_nodes`), the id written is that
// node's as the target reports it. A read-only access refuses the key before any node changes;
// the first failing node stops the loop, the nodes before it keep their values in the
// statement's transaction.
WriteCounts write_node_communities(std::span<const std::uint64_t> assignment,
                                   const WriteTarget& target, std::string_view property,
                                   bool names_nodes);
AlgorithmOutput community_write_row(const CommunityResult& result, double compute_millis,
                                    double write_millis, const WriteCounts& counts);

}  // namespace lumivale::algorithms::community
