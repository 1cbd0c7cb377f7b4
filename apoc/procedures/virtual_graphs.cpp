// apoc.graph.from, fromDB, fromData, fromPath, fromPaths and fromCypher: nodes and relationships
// taken from the arguments, from the database or from a nested read statement, packaged with a
// name and properties as one virtual-graph map. Nothing is written and nothing is de-duplicated
// or checked: a relationship may name ends that are not among the nodes.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/interner.h"
#include "cypher/apoc_base/collect_entities.h"
#include "apoc/chain/dispatch.h"
#include "apoc/chain/frame.h"
#include "apoc/procedures/nested_support.h"
#include "apoc/procedures/procedures.h"
#include "apoc/procedures/virtual_graph_map.h"
#include "cypher/cypher_error.h"
#include "cypher/cypher_value.h"

namespace lumivale::apoc {

using cypher::CypherValue;
using cypher::PathValue;
using cypher::ValueKind;

CypherValue virtual_graph_map(std::string name, std::vector<CypherValue> nodes,
                              std::vector<CypherValue> relationships, CypherValue properties) {
  CypherValue::Map map;
  map.emplace("name", CypherValue::string(std::move(name)));
  map.emplace("nodes", CypherValue::list(std::move(nodes)));
  map.emplace("properties", std::move(properties));
  map.emplace("relationships", CypherValue::list(std::move(relationships)));
  return CypherValue::map(std::move(map));
}

namespace {

// What the database branch takes: the first ids overall, and per relationship type.
constexpr std::size_t kDatabaseNodes = 10'000;
constexpr std::size_t kDatabaseRelationshipsPerType = 10'000;

enum class Source : std::uint8_t { Value, Database, Data, Path, Paths, Cypher };

struct Positions {
  std::size_t name;
  std::size_t properties;
};

Source source_of(std::string_view lowered) {
  if (lowered == "apoc.graph.fromdb") return Source::Database;
  if (lowered == "apoc.graph.fromdata") return Source::Data;
  if (lowered == "apoc.graph.frompath") return Source::Path;
  if (lowered == "apoc.graph.frompaths") return Source::Paths;
  if (lowered == "apoc.graph.fromcypher") return Source::Cypher;
  return Source::Value;
}

Positions positions_of(Source source) {
  switch (source) {
    case Source::Database:
      return {0, 1};
    case Source::Data:
    case Source::Cypher:
      return {2, 3};
    default:
      return {1, 2};
  }
}

struct Collected {
  std::vector<CypherValue> nodes;
  std::vector<CypherValue> relationships;
};

void take_path(const CypherValue& value, Collected& out) {
  const PathValue& path = value.as_path();
  out.nodes.insert(out.nodes.end(), path.nodes.begin(), path.nodes.end());
  out.relationships.insert(out.relationships.end(), path.edges.begin(), path.edges.end());
}

Collected from_database(const core::GraphAccess& graph) {
  Collected out;
  core::IdList ids = graph.all_node_ids();
  if (ids.size() > kDatabaseNodes) ids.resize(kDatabaseNodes);
  out.nodes.reserve(ids.size());
  for (const std::uint64_t id : ids) out.nodes.push_back(CypherValue::node_ref(id));
  for (const std::string& type : graph.relationship_types()) {
    core::IdList edges = graph.edges_with_type(type);
    if (edges.size() > kDatabaseRelationshipsPerType) edges.resize(kDatabaseRelationshipsPerType);
    for (const std::uint64_t id : edges) {
      try {
        const core::EdgeEnds ends = graph.edge_ends(id);
        out.relationships.push_back(
            CypherValue::edge_ref({id, ends.type_id, ends.source, ends.target}));
      } catch (const core::GraphError&) {
        // listed but gone from this view: left out
      }
    }
  }
  return out;
}

// The source lists of one input row; none when the row gives no graph (fromCypher without a
// String statement).
std::optional<Collected> collect_source(const ApocCall& apoc, Source source,
                                        const cypher::frame::Row& input) {
  const cypher::procedure::FamilyCall& call = apoc.call;
  Collected out;
  switch (source) {
    case Source::Value: {
      const CypherValue value = eval_argument(call, 0, input);
      cypher::apoc_base::collect_nodes_and_relationships(value, out.nodes, out.relationships);
      break;
    }
    case Source::Database:
      out = from_database(call.graph);
      break;
    case Source::Data: {
      CypherValue nodes = eval_argument(call, 0, input);
      CypherValue relationships = eval_argument(call, 1, input);
      if (nodes.is(ValueKind::List)) out.nodes = std::move(nodes.as_list());
      if (relationships.is(ValueKind::List)) out.relationships = std::move(relationships.as_list());
      break;
    }
    case Source::Path: {
      CypherValue path = eval_argument(call, 0, input);
      if (path.is(ValueKind::Path)) take_path(path, out);
      break;
    }
    case Source::Paths: {
      CypherValue paths = eval_argument(call, 0, input);
      if (!paths.is(ValueKind::List)) break;
      for (CypherValue& element : paths.as_list()) {
        if (element.is(ValueKind::Path)) take_path(element, out);
      }
      break;
    }
    case Source::Cypher: {
      const CypherValue statement = eval_argument(call, 0, input);
      if (!statement.is(ValueKind::String)) return std::nullopt;
      cypher::eval::ParameterMap parameters =
          parameters_from(eval_optional_argument(call, 1, input));
      const cypher::executor::QueryResult result =
          run_nested(apoc, statement.as_string(), std::move(parameters));
      for (const cypher::executor::Record& record : result.records) {
        for (const CypherValue& value : record) {
          cypher::apoc_base::collect_nodes_and_relationships(value, out.nodes, out.relationships);
        }
      }
      break;
    }
  }
  return out;
}

std::vector<cypher::frame::Row> virtual_graphs(const ApocCall& apoc) {
  const cypher::procedure::FamilyCall& call = apoc.call;
  const Source source = source_of(apoc.lowered);
  const Positions at = positions_of(source);
  return run_per_row(call, [&](const cypher::frame::Row& input) {
    std::vector<ProcedureRow> rows;
    std::optional<Collected> collected = collect_source(apoc, source, input);
    if (!collected) return rows;
    std::optional<CypherValue> name = eval_optional_argument(call, at.name, input);
    std::optional<CypherValue> properties = eval_optional_argument(call, at.properties, input);
    CypherValue graph = virtual_graph_map(
        name && name->is(ValueKind::String) ? std::move(name->as_string()) : "graph",
        std::move(collected->nodes), std::move(collected->relationships),
        properties && properties->is(ValueKind::Map) ? std::move(*properties)
                                                     : CypherValue::map({}));
    rows.push_back(ProcedureRow{}.add("graph", std::move(graph)));
    return rows;
  });
}

}  // namespace

void install_virtual_graph_procedures() { set_family_handler("virtual_graphs", &virtual_graphs); }

}  // namespace lumivale::apoc
