#include "algorithms/gds/mutate.h"

#include <optional>
#include <string>

#include "algorithms/gds/native_run.h"
#include "algorithms/gds/postprocess.h"
#include "algorithms/materialized/materialized_graph.h"
#include "core/graph/graph_store.h"
#include "cypher/cypher_error.h"
#include "platform/clock.h"

namespace lumivale::algorithms::gds {

using cypher::CypherError;
using cypher::CypherValue;
using cypher::ValueKind;

namespace {

bool stored_column(std::string_view column) {
  return column == "score" || column == "embedding" || column == "communityId" ||
         column == "triangleCount";
}

std::int64_t millis_between(std::int64_t start, std::int64_t end) {
  return end > start ? (end - start) / 1000000 : 0;
}

}  // namespace

PropertyColumn mutate_column(const std::vector<AlgorithmRow>& rows, const MaterializedGraph& graph,
                             std::uint64_t& written) {
  PropertyColumn column(graph.node_count());
  written = 0;
  // Rows mostly come in the projection's order: the next index is tried before the lookup.
  std::uint64_t next = 0;
  for (const AlgorithmRow& row : rows) {
    const CypherValue* node = nullptr;
    const CypherValue* value = nullptr;
    for (const cypher::operators::ProcedureCell& cell : row.cells) {
      if (node == nullptr && cell.column == "nodeId") node = &cell.value;
      if (value == nullptr && stored_column(cell.column)) value = &cell.value;
    }
    if (node == nullptr || value == nullptr || !node->is(ValueKind::Integer)) continue;
    if (node->as_int() < 0) continue;
    const auto id = static_cast<std::uint64_t>(node->as_int());
    const std::optional<std::uint32_t> index =
        next < graph.node_count() && graph.node_id_at(static_cast<std::uint32_t>(next)) == id
            ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(next))
            : graph.index_of(id);
    if (!index) continue;
    next = std::uint64_t{*index} + 1;
    column[*index] = value->clone();
    ++written;
  }
  return column;
}

std::vector<Cell> run_mutate(std::string_view full_name, const ResolvedGdsName& resolved,
                             std::string_view native, ConfigMap& config, MaterializedGraph* graph,
                             const std::function<void()>& before_store) {
  if (graph == nullptr) {
    throw CypherError::semantic(std::string(full_name) +
                                ": mutate requires a materialized catalog graph (CALL "
                                "gds.graph.project first)");
  }
  std::optional<std::string> property;
  if (const auto found = config.find("mutateProperty"); found != config.end()) {
    if (found->second.is(ValueKind::String)) property = std::move(found->second.as_string());
    config.erase(found);
  }
  if (!property) {
    throw CypherError::semantic(std::string(full_name) + ": mutateProperty is required for mutate mode");
  }
  const std::int64_t start = platform::monotonic_ns();
  AlgorithmOutput output = run_gds_native(full_name, native, "stream", config, graph, nullptr);
  std::vector<AlgorithmRow>& rows = output.rows;
  const std::int64_t computed = platform::monotonic_ns();
  translate_node_ids(rows, resolved, *graph);
  std::uint64_t written = 0;
  PropertyColumn column = mutate_column(rows, *graph, written);
  if (written == 0 && !rows.empty()) {
    throw CypherError::semantic(std::string(full_name) +
                                ": this algorithm's output kind is not mutatable (per-node scalar, "
                                "community, or embedding kinds only)");
  }
  if (before_store) before_store();
  graph->set_property_column(std::move(*property), std::move(column));
  const std::int64_t stored = platform::monotonic_ns();
  const auto integer = [](std::uint64_t n) { return CypherValue::integer(static_cast<std::int64_t>(n)); };
  std::vector<Cell> cells;
  cells.reserve(7);
  cells.push_back({"nodePropertiesWritten", integer(written)});
  cells.push_back({"mutateMillis", CypherValue::integer(millis_between(start, stored))});
  cells.push_back({"nodeCount", integer(graph->node_count())});
  cells.push_back({"preProcessingMillis", CypherValue::integer(0)});
  cells.push_back({"postProcessingMillis", CypherValue::integer(0)});
  cells.push_back({"computeMillis", CypherValue::integer(millis_between(start, computed))});
  cells.push_back({"configuration", CypherValue::map(config)});
  return cells;
}

}  // namespace lumivale::algorithms::gds
