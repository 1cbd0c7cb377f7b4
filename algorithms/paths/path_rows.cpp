#include "algorithms/paths/path_rows.h"

#include <limits>

#include <tbb/blocked_range.h>

#include <algorithm>
#include <string_view>

#include "core/graph/parallel_jobs.h"

namespace lumivale::algorithms {

using cypher::CypherValue;
using cypher::ValueKind;

namespace {

constexpr std::string_view kSourceNodeId = "sourceNodeId";
constexpr std::string_view kTargetNodeId = "targetNodeId";
constexpr std::string_view kTotalCost = "totalCost";
constexpr std::string_view kNodeIds = "nodeIds";
constexpr std::string_view kEdgeIds = "edgeIds";
constexpr std::string_view kCosts = "costs";

constexpr std::size_t kPiece = 1024;
constexpr std::size_t kPieceNodes = std::size_t{1} << 16;  // see stream_path_rows
constexpr std::size_t kBatchPieces = 64;
// A path's bytes per node: its node id, the relationship id before it and its cost.
constexpr std::size_t kPathNodeBytes = 3 * sizeof(std::uint64_t);

CypherValue id_value(std::uint64_t id) { return CypherValue::integer(static_cast<std::int64_t>(id)); }

CypherValue id_list(const std::vector<std::uint64_t>& ids) {
  CypherValue::List list;
  list.reserve(ids.size());
  for (const std::uint64_t id : ids) list.push_back(id_value(id));
  return CypherValue::list(std::move(list));
}

}  // namespace

AlgorithmOutput stream_path_rows(const std::vector<PathRecord>& paths,
                                 const RequestedColumns& requested) {
  const bool source = column_requested(requested, kSourceNodeId);
  const bool target = column_requested(requested, kTargetNodeId);
  const bool total = column_requested(requested, kTotalCost);
  const bool nodes = column_requested(requested, kNodeIds);
  const bool edges = column_requested(requested, kEdgeIds);
  const bool costs = column_requested(requested, kCosts);
  const std::size_t cells = source + target + total + nodes + edges + costs;
  const std::size_t list_columns = nodes + edges + costs;
  AlgorithmOutput output;
  // The paths are charged with the rows they become, and the rows before they are taken.
  std::uint64_t path_nodes = 0;
  for (const PathRecord& path : paths) path_nodes += path.node_ids.size();
  checked_buffer_size(paths.size(), sizeof(PathRecord), output.held);
  checked_buffer_size(path_nodes, kPathNodeBytes, output.held);
  checked_buffer_size(paths.size(), row_room(cells), output.held);
  output.rows.resize(paths.size());
  // Pieces of at most kPiece paths and (but for one long path) kPieceNodes nodes, built on the
  // pool a batch at a time with the limits checked between batches: the lists may come to far
  // more than the paths themselves.
  std::vector<std::size_t> starts{0};
  std::vector<std::uint64_t> piece_nodes;
  std::size_t held = 0;
  for (std::size_t p = 0; p < paths.size(); ++p) {
    const std::size_t size = paths[p].node_ids.size();
    if (p != starts.back() && (p - starts.back() == kPiece || held + size > kPieceNodes)) {
      starts.push_back(p);
      piece_nodes.push_back(held);
      held = 0;
    }
    held += size;
  }
  starts.push_back(paths.size());
  piece_nodes.push_back(held);
  const auto build = [&](std::size_t p) {
    const PathRecord& path = paths[p];
    AlgorithmRow& row = output.rows[p];
    row.cells.reserve(cells);
    if (source) row.add(kSourceNodeId, id_value(path.source));
    if (target) row.add(kTargetNodeId, id_value(path.target));
    if (total) row.add(kTotalCost, CypherValue::floating(path.total_cost));
    if (nodes) row.add(kNodeIds, id_list(path.node_ids));
    if (edges) row.add(kEdgeIds, id_list(path.edge_ids));
    if (costs) {
      CypherValue::List list;
      list.reserve(path.costs.size());
      for (const double c : path.costs) list.push_back(CypherValue::floating(c));
      row.add(kCosts, CypherValue::list(std::move(list)));
    }
  };
  const std::size_t pieces = starts.size() - 1;
  for (std::size_t batch = 0; batch < pieces; batch += kBatchPieces) {
    if (batch != 0) check_algorithm_limits_now();
    const std::size_t past = std::min(pieces, batch + kBatchPieces);
    // A list value per node (and list) of the batch's paths, charged before the batch is built.
    std::uint64_t batch_nodes = 0;
    for (std::size_t piece = batch; piece < past; ++piece) batch_nodes += piece_nodes[piece];
    checked_buffer_size(batch_nodes * list_columns, sizeof(CypherValue), output.held);
    core::parallel_loop(tbb::blocked_range<std::size_t>(batch, past), [&](const auto& range) {
      for (std::size_t piece = range.begin(); piece != range.end(); ++piece) {
        for (std::size_t p = starts[piece]; p < starts[piece + 1]; ++p) build(p);
      }
    });
  }
  output.columns = {kSourceNodeId, kTargetNodeId, kTotalCost, kNodeIds, kEdgeIds, kCosts};
  return output;
}

void count_path_nodes(std::size_t nodes) {
  thread_local LimitCheckEvery check(std::uint64_t{1} << 20);
  check.add(nodes);
}

StatsMap path_stats_map(std::uint64_t path_count) {
  StatsMap map;
  map.emplace("pathCount", CypherValue::integer(static_cast<std::int64_t>(path_count)));
  return map;
}

AlgorithmOutput path_stats_row(std::uint64_t path_count, double compute_millis) {
  StatsMap map = path_stats_map(path_count);
  map.insert_or_assign("computeMillis", CypherValue::floating(compute_millis));
  return single_row(map);
}

std::vector<PathRecord> tree_paths(const SearchTree& tree, bool lists) {
  constexpr std::uint32_t kNoParent = ~std::uint32_t{0};
  constexpr std::uint64_t kNone = ~std::uint64_t{0};
  std::vector<PathRecord> paths;
  paths.reserve(tree.targets.size());
  for (const std::uint64_t t : tree.targets) {
    if (!lists) {
      paths.push_back({tree.source, t, static_cast<double>(tree.depth[t]), {}, {}, {}});
      continue;
    }
    append_path(
        paths, tree.source, t,
        [&](std::uint64_t v) { return tree.parent[v] == kNoParent ? kNone : std::uint64_t{tree.parent[v]}; },
        [&](std::uint64_t v) { return tree.parent_relationship[v]; },
        [&](std::uint64_t v) { return static_cast<double>(tree.depth[v]); }, kNone);
  }
  return paths;
}

AlgorithmOutput TreePathAlgorithm::stream_rows(const RequestedColumns& requested) {
  const bool lists = column_requested(requested, kNodeIds) || column_requested(requested, kEdgeIds) ||
                     column_requested(requested, kCosts);
  return stream_path_rows(tree_paths(tree, lists), requested);
}

SourceTarget read_source_target(const ConfigMap& config, bool target_required) {
  SourceTarget out;
  if (config_find(config, "sourceNodeId") == nullptr) {
    throw AlgorithmError::invalid_config("sourceNodeId is required");
  }
  out.source = static_cast<std::uint64_t>(config_get_int(config, "sourceNodeId", 0));
  const CypherValue* target = config_find(config, "targetNodeId");
  if (target == nullptr) {
    if (target_required) throw AlgorithmError::invalid_config("targetNodeId is required");
    return out;
  }
  if (!target_required && target->is(ValueKind::Null)) return out;
  out.target = static_cast<std::uint64_t>(config_get_int(config, "targetNodeId", 0));
  return out;
}

std::optional<std::uint64_t> read_max_depth(const ConfigMap& config) {
  const std::int64_t depth = config_get_int(config, "maxDepth", -1);
  if (depth < 0) return std::nullopt;
  return static_cast<std::uint64_t>(depth);
}

TreeSearchState::TreeSearchState(std::uint64_t node_bound, std::uint64_t source)
    : depth(checked_buffer<std::int32_t>(node_bound, -1, charge)),
      parent(checked_buffer<std::uint32_t>(node_bound, std::numeric_limits<std::uint32_t>::max(),
                                           charge)),
      parent_relationship(checked_buffer<std::uint64_t>(
          node_bound, std::numeric_limits<std::uint64_t>::max(), charge)),
      discovery{source} {
  depth[source] = 0;
}

SearchTree TreeSearchState::finish(std::uint64_t source,
                                   const std::optional<std::uint64_t>& target) && {
  SearchTree tree;
  tree.source = source;
  if (target) {
    if (*target < depth.size() && depth[*target] >= 0) tree.targets.push_back(*target);
  } else {
    tree.targets.assign(discovery.begin() + 1, discovery.end());
  }
  tree.depth = std::move(depth);
  tree.parent = std::move(parent);
  tree.parent_relationship = std::move(parent_relationship);
  return tree;
}

}  // namespace lumivale::algorithms
