// The rows of the three modes, shared by every algorithm: per-node scores, per-node multi-column
// results, scored node pairs, their statistics rows and their write-back. Stream builders leave
// out the columns a call did not ask for and keep the rows in ascending node id (or pair list)
// order whatever the number of workers; NaN means "no value": no row, no count, no write.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string_view>
#include <vector>

#include "algorithms/framework/algorithm_error.h"
#include "algorithms/framework/catalogue.h"
#include "algorithms/framework/projected_graph.h"
#include "core/graph/property_value.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::algorithms {

using cypher::CypherValue;

// Statistics by key, in the keys' byte order.
using StatsMap = std::map<std::string_view, CypherValue>;

struct WriteCounts {
  std::uint64_t node_properties_written = 0;
  std::uint64_t properties_written = 0;
};

struct ScoredPair {
  std::uint64_t source = 0;
  std::uint64_t target = 0;
  double score = 0;
};

// Per node id a value for each field, in field order; NaN where the node has no value.
struct MultiColumnResult {
  std::vector<std::string_view> fields;
  std::vector<std::vector<double>> values;  // indexed by node id
};

// Whether a stream builder produces `column` for the call's requested columns.
bool column_requested(const RequestedColumns& requested, std::string_view column);

// A stats or write row: the map's cells in key order.
AlgorithmOutput single_row(const StatsMap& map);

AlgorithmError err_write_property_required();
AlgorithmError err_output_not_writable();

// Node scores (indexed by node id).
AlgorithmOutput stream_node_score_rows(std::span<const double> scores,
                                       const RequestedColumns& requested);
StatsMap score_distribution_stats(std::span<const double> scores);
AlgorithmOutput score_stats_row(std::span<const double> scores, double compute_millis);
// Where a write-back stores a run's values: the statement's graph access, and the projection the
// run computed over when its positions are no node ids of that graph (a materialized catalog
// graph): a position then stores at the node the projection reports for it, as a stream reports
// it (a figure at or above the projection's bound stays as it is).
struct WriteTarget {
  core::GraphAccess& graph;
  const ProjectedGraph* computed_over = nullptr;  // null: positions are node ids
  std::uint64_t node_at(std::uint64_t position) const {
    if (computed_over == nullptr || position >= computed_over->node_id_bound()) return position;
    return computed_over->reported_node_id(position);
  }
};

// Sets `property` to each score as a Float through the target, node by node in ascending position,
// with the index hooks and the constraint checks a SET runs; every value counts as a property set.
WriteCounts write_node_scores(std::span<const double> scores, const WriteTarget& target,
                              std::string_view property);
AlgorithmOutput score_write_row(std::span<const double> scores, double compute_millis,
                                double write_millis, const WriteCounts& counts);

// Multi-column results.
AlgorithmOutput stream_multi_rows(const MultiColumnResult& result,
                                  const RequestedColumns& requested);
StatsMap multi_stats_map(const MultiColumnResult& result);
AlgorithmOutput multi_stats_row(const MultiColumnResult& result, double compute_millis);
// Writes each field under "<property>_<field>".
WriteCounts write_multi_columns(const MultiColumnResult& result, const WriteTarget& target,
                                std::string_view property);
AlgorithmOutput multi_write_row(const MultiColumnResult& result, double compute_millis,
                                double write_millis, const WriteCounts& counts);

// Bytes one result row of `cells` cells takes, before the heap bytes of its values.
std::size_t row_room(std::size_t cells);

// Scored node pairs.
AlgorithmOutput stream_pair_rows(std::span<const ScoredPair> pairs,
                                 const RequestedColumns& requested);
StatsMap pair_statistics(std::span<const ScoredPair> pairs);
AlgorithmOutput build_stats_row(std::span<const ScoredPair> pairs, double compute_millis);

// The write step every write-back takes. The key id of `property`; a read-only access refuses it
// with its Graph error before anything changes.
std::uint32_t write_key(core::GraphAccess& graph, std::string_view property);
// Sets one node's `property` (interned as `key`) to `value` as a SET of that key does: the key's
// index entries taken out, the value set, the entries put back, then the key's constraint checks;
// counted as a property set of the statement. A GraphError becomes the run's Graph error.
void write_node_property(core::GraphAccess& graph, std::uint64_t node, std::string_view property,
                         std::uint32_t key, core::PropertyValue value);

// Appends the four cells every write row ends with.
void append_write_cells(AlgorithmRow& row, double compute_millis, double write_millis,
                        const WriteCounts& counts);

}  // namespace lumivale::algorithms
