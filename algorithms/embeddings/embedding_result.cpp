#include "algorithms/embeddings/embedding_result.h"

#include <algorithm>
#include <limits>

#include "core/graph/graph_access.h"
#include "platform/clock.h"

namespace lumivale::algorithms::embeddings {

using cypher::CypherValue;

namespace {

constexpr std::string_view kNodeId = "nodeId";

// Ids are cut into fixed pieces, so the rows never depend on the number of workers.
constexpr std::uint64_t kPiece = 8192;

CypherValue count_value(std::uint64_t n) { return CypherValue::integer(static_cast<std::int64_t>(n)); }

CypherValue::List widened_row(const EmbeddingResult& result, std::uint64_t node) {
  CypherValue::List list;
  list.reserve(result.dimension);
  const float* row = result.values.data() + node * result.dimension;
  for (std::uint64_t i = 0; i < result.dimension; ++i)
    list.push_back(CypherValue::floating(static_cast<double>(row[i])));
  return list;
}

bool has_row(const EmbeddingResult& result, std::uint64_t node) {
  return result.present[node] == 1;
}

StatsMap stats_map(const EmbeddingResult& result) {
  StatsMap map;
  map.emplace("dimension", count_value(result.dimension));
  map.emplace("nodeCount", count_value(result.node_count()));
  return map;
}

}  // namespace

std::uint64_t EmbeddingResult::node_count() const {
  return static_cast<std::uint64_t>(std::count(present.begin(), present.end(), std::uint8_t{1}));
}

AlgorithmOutput embedding_stream_rows(const EmbeddingResult& result,
                                      const RequestedColumns& requested) {
  const bool id = column_requested(requested, kNodeId);
  const bool vector = column_requested(requested, kEmbeddingColumn);
  const std::uint64_t count = result.present.size();
  const std::uint64_t pieces = (count + kPiece - 1) / kPiece;
  std::vector<std::uint64_t> starts(pieces + 1, 0);
  for_each_row_range(pieces, 1, [&](std::uint64_t begin, std::uint64_t end) {
    for (std::uint64_t piece = begin; piece != end; ++piece) {
      const std::uint64_t last = std::min(count, (piece + 1) * kPiece);
      std::uint64_t n = 0;
      for (std::uint64_t p = piece * kPiece; p < last; ++p) n += has_row(result, p) ? 1 : 0;
      starts[piece + 1] = n;
    }
  });
  for (std::uint64_t piece = 0; piece < pieces; ++piece) starts[piece + 1] += starts[piece];
  AlgorithmOutput output;
  output.rows.resize(starts[pieces]);
  for_each_row_range(pieces, 1, [&](std::uint64_t begin, std::uint64_t end) {
    for (std::uint64_t piece = begin; piece != end; ++piece) {
      const std::uint64_t last = std::min(count, (piece + 1) * kPiece);
      std::uint64_t at = starts[piece];
      for (std::uint64_t p = piece * kPiece; p < last; ++p) {
        if (!has_row(result, p)) continue;
        AlgorithmRow& row = output.rows[at++];
        row.cells.reserve(2);
        if (id) row.add(kNodeId, CypherValue::integer(static_cast<std::int64_t>(p)));
        if (vector) row.add(kEmbeddingColumn, CypherValue::list(widened_row(result, p)));
      }
    }
  });
  output.columns = {kNodeId, kEmbeddingColumn};
  return output;
}

AlgorithmOutput embedding_stats_row(const EmbeddingResult& result, double compute_millis) {
  StatsMap map = stats_map(result);
  map.emplace("computeMillis", CypherValue::floating(compute_millis));
  return single_row(map);
}

WriteCounts write_embeddings(const EmbeddingResult& result, const WriteTarget& target,
                             std::string_view property) {
  const std::uint32_t key = write_key(target.graph, property);
  WriteCounts counts;
  for (std::uint64_t node = 0; node < result.present.size(); ++node) {
    if (!has_row(result, node)) continue;
    core::PropertyValue::List list;
    list.reserve(result.dimension);
    const float* row = result.values.data() + node * result.dimension;
    for (std::uint64_t i = 0; i < result.dimension; ++i)
      list.emplace_back(static_cast<double>(row[i]));
    write_node_property(target.graph, target.node_at(node), property, key,
                        core::PropertyValue(std::move(list)));
    ++counts.node_properties_written;
    ++counts.properties_written;
  }
  return counts;
}

AlgorithmOutput embedding_write_row(const EmbeddingResult& result, double compute_millis,
                                    double write_millis, const WriteCounts& counts) {
  AlgorithmOutput output = single_row(stats_map(result));
  append_write_cells(output.rows.front(), compute_millis, write_millis, counts);
  return output;
}

std::size_t checked_matrix_size(std::uint64_t rows, std::uint64_t columns,
                                std::size_t element_bytes, cypher::eval::MemoryCharge& charge) {
  if (columns != 0 && rows > std::numeric_limits<std::uint64_t>::max() / columns)
    throw AlgorithmError::cancelled(kMemoryReason);
  return checked_buffer_size(rows * columns, element_bytes, charge);
}

std::uint64_t wall_clock_seed_or(std::uint64_t before_1970) {
  const std::int64_t ns = platform::wall_clock_ns();
  return ns < 0 ? before_1970 : static_cast<std::uint64_t>(ns);
}

}  // namespace lumivale::algorithms::embeddings
