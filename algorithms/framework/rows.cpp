#include "algorithms/framework/rows.h"

#include <tbb/blocked_range.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "algorithms/framework/limits.h"
#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/graph/parallel_jobs.h"
#include "cypher/eval/query_context.h"
#include "cypher/operators/write_constraint_checks.h"

namespace lumivale::algorithms {

using cypher::CypherValue;

namespace {

constexpr std::string_view kNodeId = "nodeId";
constexpr std::string_view kScore = "score";
constexpr std::string_view kSourceNodeId = "sourceNodeId";
constexpr std::string_view kTargetNodeId = "targetNodeId";

// Positions are cut into fixed pieces, so the pieces (and the rows) never depend on the number of
// workers.
constexpr std::size_t kPiece = 8192;

// Rows for positions [0, count): `keep(p)` says whether p gives a row, `fill(p, row)` builds it.
// Two parallel passes: the rows per piece, then each piece fills its own part of the result.
template <class Keep, class Fill>
std::vector<AlgorithmRow> build_rows(std::size_t count, const Keep& keep, const Fill& fill) {
  const std::size_t pieces = (count + kPiece - 1) / kPiece;
  std::vector<std::size_t> starts(pieces + 1, 0);
  core::parallel_loop(tbb::blocked_range<std::size_t>(0, pieces), [&](const auto& range) {
    for (std::size_t piece = range.begin(); piece != range.end(); ++piece) {
      const std::size_t end = std::min(count, (piece + 1) * kPiece);
      std::size_t n = 0;
      for (std::size_t p = piece * kPiece; p < end; ++p) n += keep(p) ? 1 : 0;
      starts[piece + 1] = n;
    }
  });
  for (std::size_t piece = 0; piece < pieces; ++piece) starts[piece + 1] += starts[piece];
  std::vector<AlgorithmRow> rows(starts[pieces]);
  core::parallel_loop(tbb::blocked_range<std::size_t>(0, pieces), [&](const auto& range) {
    for (std::size_t piece = range.begin(); piece != range.end(); ++piece) {
      const std::size_t end = std::min(count, (piece + 1) * kPiece);
      std::size_t at = starts[piece];
      for (std::size_t p = piece * kPiece; p < end; ++p) {
        if (keep(p)) fill(p, rows[at++]);
      }
    }
  });
  return rows;
}

}  // namespace

std::size_t row_room(std::size_t cells) {
  // The cell list is an allocation of its own, with the allocator's rounding.
  return sizeof(AlgorithmRow) +
         (cells == 0 ? 0 : cells * sizeof(cypher::operators::ProcedureCell) + 16);
}

namespace {

struct Distribution {
  std::uint64_t count = 0;
  double sum = 0;
  double min = std::numeric_limits<double>::infinity();
  double max = -std::numeric_limits<double>::infinity();
};

Distribution distribution(std::span<const double> scores) {
  // Partial results per fixed piece, combined in piece order: the same figures for any number of
  // workers.
  const std::size_t pieces = (scores.size() + kPiece - 1) / kPiece;
  std::vector<Distribution> parts(pieces);
  core::parallel_loop(tbb::blocked_range<std::size_t>(0, pieces), [&](const auto& range) {
    for (std::size_t piece = range.begin(); piece != range.end(); ++piece) {
      Distribution d;
      const std::size_t end = std::min(scores.size(), (piece + 1) * kPiece);
      for (std::size_t p = piece * kPiece; p < end; ++p) {
        const double s = scores[p];
        if (std::isnan(s)) continue;
        ++d.count;
        d.sum += s;
        d.min = std::min(d.min, s);
        d.max = std::max(d.max, s);
      }
      parts[piece] = d;
    }
  });
  Distribution total;
  for (const Distribution& d : parts) {
    total.count += d.count;
    total.sum += d.sum;
    total.min = std::min(total.min, d.min);
    total.max = std::max(total.max, d.max);
  }
  return total;
}

CypherValue count_value(std::uint64_t n) { return CypherValue::integer(static_cast<std::int64_t>(n)); }

AlgorithmError graph_error(const core::GraphError& error) {
  return AlgorithmError::graph(error.what());
}

// One node's property writes, bracketed like a SET of those keys, then the constraint checks of
// each key.
template <class Write>
void write_node(core::GraphAccess& graph, std::uint64_t node,
                std::span<const std::string_view> keys, const Write& write) {
  try {
    for (const std::string_view key : keys) graph.unindex_node_property(node, key);
    core::CompactProps& props = graph.node_mut(node).properties;
    write(props);
    for (const std::string_view key : keys) graph.index_node_property(node, key);
  } catch (const core::GraphError& error) {
    throw graph_error(error);
  }
  for (const std::string_view key : keys)
    cypher::operators::check_node_property_constraints(graph, node, key);
}

}  // namespace

bool column_requested(const RequestedColumns& requested, std::string_view column) {
  if (!requested) return true;
  return std::find(requested->begin(), requested->end(), column) != requested->end();
}

AlgorithmOutput single_row(const StatsMap& map) {
  AlgorithmOutput output;
  AlgorithmRow row;
  row.cells.reserve(map.size() + 4);
  for (const auto& [key, value] : map) row.add(key, value);
  output.rows.push_back(std::move(row));
  return output;
}

AlgorithmError err_write_property_required() {
  return AlgorithmError::invalid_config("writeProperty is required for .write mode");
}

AlgorithmError err_output_not_writable() {
  return AlgorithmError::other("this algorithm's output cannot be written back as a node property");
}

AlgorithmOutput stream_node_score_rows(std::span<const double> scores,
                                       const RequestedColumns& requested) {
  const bool id = column_requested(requested, kNodeId);
  const bool score = column_requested(requested, kScore);
  const std::size_t cells = (id ? 1 : 0) + (score ? 1 : 0);
  AlgorithmOutput output;
  output.rows = build_rows(
      scores.size(), [&](std::size_t p) { return !std::isnan(scores[p]); },
      [&](std::size_t p, AlgorithmRow& row) {
        row.cells.reserve(cells);
        if (id) row.cells.push_back({kNodeId, CypherValue::integer(static_cast<std::int64_t>(p))});
        if (score) row.cells.push_back({kScore, CypherValue::floating(scores[p])});
      });
  output.columns = {kNodeId, kScore};
  return output;
}

StatsMap score_distribution_stats(std::span<const double> scores) {
  const Distribution d = distribution(scores);
  StatsMap map;
  map.emplace("nodeCount", count_value(d.count));
  if (d.count > 0) {
    map.emplace("min", CypherValue::floating(d.min));
    map.emplace("max", CypherValue::floating(d.max));
    map.emplace("mean", CypherValue::floating(d.sum / static_cast<double>(d.count)));
  }
  return map;
}

AlgorithmOutput score_stats_row(std::span<const double> scores, double compute_millis) {
  StatsMap map = score_distribution_stats(scores);
  map.insert_or_assign("computeMillis", CypherValue::floating(compute_millis));
  return single_row(map);
}

std::uint32_t write_key(core::GraphAccess& graph, std::string_view property) {
  try {
    return graph.intern_property_key(property);
  } catch (const core::GraphError& error) {
    throw graph_error(error);
  }
}

void write_node_property(core::GraphAccess& graph, std::uint64_t node, std::string_view property,
                         std::uint32_t key, core::PropertyValue value) {
  const std::string_view keys[] = {property};
  write_node(graph, node, keys,
             [&](core::CompactProps& props) { props.set(key, std::move(value)); });
  if (cypher::eval::QueryStatistics* statistics = cypher::eval::query_statistics())
    ++statistics->properties_set;
}

WriteCounts write_node_scores(std::span<const double> scores, const WriteTarget& target,
                              std::string_view property) {
  const std::uint32_t key = write_key(target.graph, property);
  WriteCounts counts;
  for (std::size_t p = 0; p < scores.size(); ++p) {
    if (std::isnan(scores[p])) continue;
    write_node_property(target.graph, target.node_at(p), property, key,
                        core::PropertyValue(scores[p]));
    ++counts.node_properties_written;
    ++counts.properties_written;
  }
  return counts;
}

void append_write_cells(AlgorithmRow& row, double compute_millis, double write_millis,
                        const WriteCounts& counts) {
  row.add("computeMillis", CypherValue::floating(compute_millis));
  row.add("writeMillis", CypherValue::floating(write_millis));
  row.add("nodePropertiesWritten", count_value(counts.node_properties_written));
  row.add("propertiesWritten", count_value(counts.properties_written));
}

AlgorithmOutput score_write_row(std::span<const double> scores, double compute_millis,
                                double write_millis, const WriteCounts& counts) {
  AlgorithmOutput output = single_row(score_distribution_stats(scores));
  append_write_cells(output.rows.front(), compute_millis, write_millis, counts);
  return output;
}

AlgorithmOutput stream_multi_rows(const MultiColumnResult& result,
                                  const RequestedColumns& requested) {
  const bool id = column_requested(requested, kNodeId);
  std::vector<std::size_t> produced;
  for (std::size_t f = 0; f < result.fields.size(); ++f)
    if (column_requested(requested, result.fields[f])) produced.push_back(f);
  const auto has_value = [&](std::size_t p) {
    const std::vector<double>& values = result.values[p];
    return std::any_of(values.begin(), values.end(), [](double v) { return !std::isnan(v); });
  };
  AlgorithmOutput output;
  output.rows = build_rows(result.values.size(), has_value, [&](std::size_t p, AlgorithmRow& row) {
    row.cells.reserve(produced.size() + 1);
    if (id) row.add(kNodeId, CypherValue::integer(static_cast<std::int64_t>(p)));
    for (const std::size_t f : produced) {
      const double v = result.values[p][f];
      row.add(result.fields[f], std::isnan(v) ? CypherValue::null() : CypherValue::floating(v));
    }
  });
  output.columns.push_back(kNodeId);
  output.columns.insert(output.columns.end(), result.fields.begin(), result.fields.end());
  return output;
}

StatsMap multi_stats_map(const MultiColumnResult& result) {
  StatsMap map;
  map.emplace("fieldCount", count_value(result.fields.size()));
  map.emplace("nodeCount", count_value(result.values.size()));
  return map;
}

AlgorithmOutput multi_stats_row(const MultiColumnResult& result, double compute_millis) {
  StatsMap map = multi_stats_map(result);
  map.insert_or_assign("computeMillis", CypherValue::floating(compute_millis));
  return single_row(map);
}

WriteCounts write_multi_columns(const MultiColumnResult& result, const WriteTarget& target,
                                std::string_view property) {
  core::GraphAccess& graph = target.graph;
  std::vector<std::string> names;
  std::vector<std::uint32_t> keys;
  try {
    for (const std::string_view field : result.fields) {
      std::string name(property);
      name += '_';
      name += field;
      keys.push_back(graph.intern_property_key(name));
      names.push_back(std::move(name));
    }
  } catch (const core::GraphError& error) {
    throw graph_error(error);
  }
  cypher::eval::QueryStatistics* statistics = cypher::eval::query_statistics();
  WriteCounts counts;
  std::vector<std::string_view> node_keys;
  for (std::size_t p = 0; p < result.values.size(); ++p) {
    const std::vector<double>& values = result.values[p];
    node_keys.clear();
    for (std::size_t f = 0; f < values.size() && f < keys.size(); ++f)
      if (!std::isnan(values[f])) node_keys.push_back(names[f]);
    if (node_keys.empty()) continue;
    write_node(graph, target.node_at(p), node_keys, [&](core::CompactProps& props) {
      for (std::size_t f = 0; f < values.size() && f < keys.size(); ++f) {
        if (std::isnan(values[f])) continue;
        props.set(keys[f], core::PropertyValue(values[f]));
        ++counts.properties_written;
        if (statistics != nullptr) ++statistics->properties_set;
      }
    });
    ++counts.node_properties_written;
  }
  return counts;
}

AlgorithmOutput multi_write_row(const MultiColumnResult& result, double compute_millis,
                                double write_millis, const WriteCounts& counts) {
  AlgorithmOutput output = single_row(multi_stats_map(result));
  append_write_cells(output.rows.front(), compute_millis, write_millis, counts);
  return output;
}

AlgorithmOutput stream_pair_rows(std::span<const ScoredPair> pairs,
                                 const RequestedColumns& requested) {
  const bool source = column_requested(requested, kSourceNodeId);
  const bool target = column_requested(requested, kTargetNodeId);
  const bool score = column_requested(requested, kScore);
  AlgorithmOutput output;
  // The rows come to several times the pairs: both are charged before the rows are taken.
  checked_buffer_size(pairs.size(), sizeof(ScoredPair), output.held);
  checked_buffer_size(pairs.size(), row_room(source + target + score), output.held);
  output.rows = build_rows(
      pairs.size(), [](std::size_t) { return true; },
      [&](std::size_t p, AlgorithmRow& row) {
        const ScoredPair& pair = pairs[p];
        row.cells.reserve(3);
        if (source) row.add(kSourceNodeId, CypherValue::integer(static_cast<std::int64_t>(pair.source)));
        if (target) row.add(kTargetNodeId, CypherValue::integer(static_cast<std::int64_t>(pair.target)));
        if (score) row.add(kScore, CypherValue::floating(pair.score));
      });
  output.columns = {kSourceNodeId, kTargetNodeId, kScore};
  return output;
}

StatsMap pair_statistics(std::span<const ScoredPair> pairs) {
  StatsMap map;
  map.emplace("pairCount", count_value(pairs.size()));
  if (!pairs.empty()) {
    double sum = 0;
    for (const ScoredPair& pair : pairs) sum += pair.score;
    map.emplace("meanSimilarity", CypherValue::floating(sum / static_cast<double>(pairs.size())));
  }
  return map;
}

AlgorithmOutput build_stats_row(std::span<const ScoredPair> pairs, double compute_millis) {
  StatsMap map = pair_statistics(pairs);
  map.insert_or_assign("computeMillis", CypherValue::floating(compute_millis));
  return single_row(map);
}

}  // namespace lumivale::algorithms
