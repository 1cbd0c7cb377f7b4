#include "algorithms/community/community_result.h"

#include <tbb/blocked_range.h>

#include <algorithm>
#include <unordered_map>

#include "core/graph/graph_access.h"
#include "core/graph/parallel_jobs.h"

namespace lumivale::algorithms::community {

using cypher::CypherValue;

namespace {

constexpr std::string_view kNodeId = "nodeId";
constexpr std::string_view kCommunityId = "communityId";

// Ids are cut into fixed pieces, so the pieces (and so the rows and the counts) never depend on
// the number of workers.
constexpr std::size_t kPiece = 8192;

std::size_t piece_count(std::size_t size) { return (size + kPiece - 1) / kPiece; }

CypherValue integer(std::uint64_t n) { return CypherValue::integer(static_cast<std::int64_t>(n)); }

using MemberCounts = std::unordered_map<std::uint64_t, std::uint64_t>;

// Members per community: a map per piece, merged by adding counts.
MemberCounts member_counts(std::span<const std::uint64_t> assignment) {
  const std::size_t pieces = piece_count(assignment.size());
  std::vector<MemberCounts> parts(pieces);
  core::parallel_loop(tbb::blocked_range<std::size_t>(0, pieces), [&](const auto& range) {
    for (std::size_t piece = range.begin(); piece != range.end(); ++piece) {
      const std::size_t end = std::min(assignment.size(), (piece + 1) * kPiece);
      MemberCounts& counts = parts[piece];
      for (std::size_t i = piece * kPiece; i < end; ++i) {
        if (assignment[i] != NO_COMMUNITY) ++counts[assignment[i]];
      }
    }
  });
  if (parts.empty()) return {};
  // The largest part takes the others in, so a graph of one big community merges little.
  const auto largest = std::max_element(parts.begin(), parts.end(), [](const auto& a, const auto& b) {
    return a.size() < b.size();
  });
  MemberCounts total = std::move(*largest);
  for (auto it = parts.begin(); it != parts.end(); ++it) {
    if (it == largest) continue;
    for (const auto& [id, count] : *it) total[id] += count;
  }
  return total;
}

}  // namespace

AlgorithmOutput community_stream_rows(std::span<const std::uint64_t> assignment,
                                      const RequestedColumns& requested) {
  const bool id = column_requested(requested, kNodeId);
  const bool community = column_requested(requested, kCommunityId);
  const std::size_t pieces = piece_count(assignment.size());
  // Two parallel passes: the rows of each piece, then each piece fills its own part of the result.
  std::vector<std::size_t> starts(pieces + 1, 0);
  core::parallel_loop(tbb::blocked_range<std::size_t>(0, pieces), [&](const auto& range) {
    for (std::size_t piece = range.begin(); piece != range.end(); ++piece) {
      const std::size_t end = std::min(assignment.size(), (piece + 1) * kPiece);
      std::size_t n = 0;
      for (std::size_t i = piece * kPiece; i < end; ++i) n += assignment[i] != NO_COMMUNITY ? 1 : 0;
      starts[piece + 1] = n;
    }
  });
  for (std::size_t piece = 0; piece < pieces; ++piece) starts[piece + 1] += starts[piece];
  AlgorithmOutput output;
  output.rows.resize(starts[pieces]);
  core::parallel_loop(tbb::blocked_range<std::size_t>(0, pieces), [&](const auto& range) {
    for (std::size_t piece = range.begin(); piece != range.end(); ++piece) {
      const std::size_t end = std::min(assignment.size(), (piece + 1) * kPiece);
      std::size_t at = starts[piece];
      for (std::size_t i = piece * kPiece; i < end; ++i) {
        if (assignment[i] == NO_COMMUNITY) continue;
        AlgorithmRow& row = output.rows[at++];
        row.cells.reserve(2);
        if (id) row.add(kNodeId, integer(i));
        if (community) row.add(kCommunityId, integer(assignment[i]));
      }
    }
  });
  output.columns = {kNodeId, kCommunityId};
  return output;
}

StatsMap community_stats_map(const CommunityResult& result) {
  const MemberCounts counts = member_counts(result.assignment);
  std::uint64_t nodes = 0;
  std::uint64_t largest = 0;
  std::uint64_t smallest = NO_COMMUNITY;
  for (const auto& [id, count] : counts) {
    nodes += count;
    largest = std::max(largest, count);
    smallest = std::min(smallest, count);
  }
  StatsMap map;
  map.emplace("nodeCount", integer(nodes));
  map.emplace("communityCount", integer(counts.size()));
  if (!counts.empty()) {
    map.emplace("largestCommunitySize", integer(largest));
    map.emplace("smallestCommunitySize", integer(smallest));
  }
  for (const auto& [name, value] : result.extra_stats) map.insert_or_assign(name, value);
  return map;
}

AlgorithmOutput community_stats_row(const CommunityResult& result, double compute_millis) {
  StatsMap map = community_stats_map(result);
  map.insert_or_assign("computeMillis", CypherValue::floating(compute_millis));
  return single_row(map);
}

WriteCounts write_node_communities(std::span<const std::uint64_t> assignment,
                                   const WriteTarget& target, std::string_view property,
                                   bool names_nodes) {
  const std::uint32_t key = write_key(target.graph, property);
  WriteCounts counts;
  for (std::size_t i = 0; i < assignment.size(); ++i) {
    if (assignment[i] == NO_COMMUNITY) continue;
    const std::uint64_t community = names_nodes ? target.node_at(assignment[i]) : assignment[i];
    write_node_property(target.graph, target.node_at(i), property, key,
                        core::PropertyValue(static_cast<std::int64_t>(community)));
    ++counts.node_properties_written;
    ++counts.properties_written;
  }
  return counts;
}

AlgorithmOutput community_write_row(const CommunityResult& result, double compute_millis,
                                    double write_millis, const WriteCounts& counts) {
  AlgorithmOutput output = single_row(community_stats_map(result));
  append_write_cells(output.rows.front(), compute_millis, write_millis, counts);
  return output;
}

}  // namespace lumivale::algorithms::community
