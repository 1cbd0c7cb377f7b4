#include "algorithms/paths/tree_rows.h"

#include <tbb/blocked_range.h>

#include <algorithm>

#include "core/graph/parallel_jobs.h"

namespace lumivale::algorithms {

using cypher::CypherValue;

namespace {

constexpr std::string_view kKind = "kind";
constexpr std::string_view kId = "id";
constexpr std::size_t kPiece = 8192;

}  // namespace

AlgorithmOutput stream_tree_rows(const TreeResult& tree, const RequestedColumns& requested) {
  const bool kind = column_requested(requested, kKind);
  const bool id = column_requested(requested, kId);
  const std::size_t nodes = tree.node_ids.size();
  const std::size_t count = nodes + tree.relationship_ids.size();
  AlgorithmOutput output;
  output.rows.resize(count);
  const std::size_t pieces = (count + kPiece - 1) / kPiece;
  core::parallel_loop(tbb::blocked_range<std::size_t>(0, pieces), [&](const auto& range) {
    for (std::size_t piece = range.begin(); piece != range.end(); ++piece) {
      const std::size_t end = std::min(count, (piece + 1) * kPiece);
      for (std::size_t p = piece * kPiece; p < end; ++p) {
        const bool node = p < nodes;
        const std::uint64_t value = node ? tree.node_ids[p] : tree.relationship_ids[p - nodes];
        AlgorithmRow& row = output.rows[p];
        row.cells.reserve(2);
        if (kind) row.add(kKind, CypherValue::string(node ? "node" : "edge"));
        if (id) row.add(kId, CypherValue::integer(static_cast<std::int64_t>(value)));
      }
    }
  });
  output.columns = {kKind, kId};
  return output;
}

StatsMap tree_count_map(std::uint64_t nodes, std::uint64_t relationships) {
  StatsMap map;
  map.emplace("nodeCount", CypherValue::integer(static_cast<std::int64_t>(nodes)));
  map.emplace("edgeCount", CypherValue::integer(static_cast<std::int64_t>(relationships)));
  return map;
}

AlgorithmOutput tree_stats_row(std::uint64_t nodes, std::uint64_t relationships,
                               double compute_millis) {
  StatsMap map = tree_count_map(nodes, relationships);
  map.emplace("computeMillis", CypherValue::floating(compute_millis));
  return single_row(map);
}

}  // namespace lumivale::algorithms
