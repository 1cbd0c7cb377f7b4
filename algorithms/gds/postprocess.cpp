#include "algorithms/gds/postprocess.h"

#include <string>
#include <unordered_map>

#include "algorithms/catalog/graph_catalog.h"
#include "algorithms/framework/limits.h"
#include "algorithms/materialized/materialized_graph.h"
#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "cypher/eval/materialize.h"

namespace lumivale::algorithms::gds {

using cypher::CypherValue;
using cypher::EdgeValue;
using cypher::PathValue;
using cypher::ValueKind;

namespace {

void translate(CypherValue& value, const MaterializedGraph& graph) {
  if (!value.is(ValueKind::Integer)) return;
  const std::int64_t index = value.as_int();
  if (index < 0 || static_cast<std::uint64_t>(index) >= graph.node_count()) return;
  value = CypherValue::integer(
      static_cast<std::int64_t>(graph.node_id_at(static_cast<std::uint32_t>(index))));
}

void translate_ids(std::vector<AlgorithmRow>& rows, const MaterializedGraph& graph,
                   bool core_values) {
  for (AlgorithmRow& row : rows) {
    for (cypher::operators::ProcedureCell& cell : row.cells) {
      const std::string_view column = cell.column;
      if (column == "nodeId" || column == "sourceNodeId" || column == "targetNodeId" ||
          (column == "communityId" && !core_values)) {
        translate(cell.value, graph);
      } else if (column == "nodeIds" && cell.value.is(ValueKind::List)) {
        for (CypherValue& element : cell.value.as_list()) translate(element, graph);
      }
    }
  }
}

bool gives_paths(std::string_view name) {
  return name.starts_with("shortestPath") || name.starts_with("allShortestPaths") ||
         name == "bellmanFord";
}

const CypherValue* first_cell(const AlgorithmRow& row, std::string_view column) {
  for (const cypher::operators::ProcedureCell& cell : row.cells)
    if (cell.column == column) return &cell.value;
  return nullptr;
}

// The path nodes of one call, each read from the live graph once: the paths of one result share
// most of their nodes, and the graph does not change while its rows are shaped.
class PathNodes {
 public:
  explicit PathNodes(const core::GraphAccess& live) : live_(live) {}

  CypherValue node(std::uint64_t id) {
    auto [it, inserted] = known_.try_emplace(id);
    if (inserted) it->second = read(id);
    return it->second.clone();
  }

 private:
  CypherValue read(std::uint64_t id) const {
    try {
      const core::NodeRef record = live_.get_node(id);
      return cypher::eval::materialize_node(*record, live_);
    } catch (const core::GraphError&) {
      return CypherValue::node_ref(id);
    }
  }

  const core::GraphAccess& live_;
  std::unordered_map<std::uint64_t, CypherValue> known_;
};

CypherValue path_value(const std::vector<std::uint64_t>& ids, const std::vector<double>& costs,
                       PathNodes& nodes) {
  PathValue path;
  path.nodes.reserve(ids.size());
  for (const std::uint64_t id : ids) path.nodes.push_back(nodes.node(id));
  path.edges.reserve(ids.size() - 1);
  for (std::size_t i = 0; i + 1 < ids.size(); ++i) {
    EdgeValue edge;
    edge.id = ~static_cast<std::uint64_t>(i);
    edge.edge_type = "PATH_0";
    edge.source = ids[i];
    edge.target = ids[i + 1];
    edge.properties.emplace("cost", core::PropertyValue(costs[i + 1] - costs[i]));
    path.edges.push_back(CypherValue::edge(std::move(edge)));
  }
  return CypherValue::path(std::move(path));
}

// The path's nodes made into values: how many.
std::size_t attach_path(AlgorithmRow& row, PathNodes& nodes) {
  const CypherValue* ids_cell = first_cell(row, "nodeIds");
  const CypherValue* costs_cell = first_cell(row, "costs");
  if (ids_cell == nullptr || costs_cell == nullptr || !ids_cell->is(ValueKind::List) ||
      !costs_cell->is(ValueKind::List)) {
    return 0;
  }
  std::vector<std::uint64_t> ids;
  ids.reserve(ids_cell->as_list().size());
  for (const CypherValue& v : ids_cell->as_list()) {
    if (v.is(ValueKind::Integer) && v.as_int() >= 0)
      ids.push_back(static_cast<std::uint64_t>(v.as_int()));
  }
  std::vector<double> costs;
  costs.reserve(costs_cell->as_list().size());
  for (const CypherValue& v : costs_cell->as_list()) {
    if (v.is(ValueKind::Float)) costs.push_back(v.as_float());
    if (v.is(ValueKind::Integer)) costs.push_back(static_cast<double>(v.as_int()));
  }
  if (ids.empty() || ids.size() != costs.size()) return 0;
  CypherValue path = path_value(ids, costs, nodes);
  for (cypher::operators::ProcedureCell& cell : row.cells) {
    if (cell.column == "path") {
      cell.value = std::move(path);
      return ids.size();
    }
  }
  row.add("path", std::move(path));
  return ids.size();
}

void drop_cells(AlgorithmRow& row, std::string_view column) {
  std::erase_if(row.cells, [&](const cypher::operators::ProcedureCell& cell) {
    return cell.column == column;
  });
}

}  // namespace

void translate_node_ids(std::vector<AlgorithmRow>& rows, const ResolvedGdsName& resolved,
                        const MaterializedGraph& projected) {
  // A core value is a count, not a node.
  translate_ids(rows, projected, resolved.algorithm.gds_name == "kcore");
}

void postprocess_rows(std::vector<AlgorithmRow>& rows, const ResolvedGdsName& resolved,
                      const MaterializedGraph* projected, const core::GraphAccess& live) {
  const std::string_view name = resolved.algorithm.gds_name;
  if (projected != nullptr) translate_node_ids(rows, resolved, *projected);
  if (gives_paths(name)) {
    PathNodes nodes(live);
    // Every path's nodes as values, each holding its properties: the limits checked on the way.
    LimitCheckEvery check(std::uint64_t{1} << 18);
    for (AlgorithmRow& row : rows) check.add(attach_path(row, nodes));
  }
  if (resolved.mode == GdsMode::Stream && name == "hits") {
    for (AlgorithmRow& row : rows) split_hits_values(row);
  }
  if (resolved.mode == GdsMode::Stream && name == "triangleCount") {
    for (AlgorithmRow& row : rows) drop_cells(row, "localClusteringCoefficient");
  }
}

}  // namespace lumivale::algorithms::gds
