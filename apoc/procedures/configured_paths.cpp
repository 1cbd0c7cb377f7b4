// apoc.path.expandConfig and apoc.path.subgraphAll: the path expander driven by a configuration
// map (relationshipFilter, labelFilter, minLevel, maxLevel; exact-case keys, values of another
// kind keep their defaults). expandConfig returns every path of the depth-first walk; subgraphAll
// the nodes of the breadth-first walk and every relationship running between two of them,
// whichever relationships the walk itself followed.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "apoc/chain/dispatch.h"
#include "apoc/chain/frame.h"
#include "apoc/path_expansion/expand_paths.h"
#include "apoc/procedures/column_rows.h"
#include "apoc/procedures/procedures.h"
#include "cypher/cypher_value.h"
#include "cypher/eval/query_limits.h"

namespace lumivale::apoc {

using cypher::CypherValue;
using cypher::EdgeRefValue;
using cypher::ValueKind;

namespace {

constexpr std::size_t kNodesPerLimitCheck = 4096;

struct ExpandSettings {
  std::string rel_filter;
  std::string label_filter;
  std::int64_t minimum = 1;
  std::uint64_t maximum = paths::kNoMaximumLevel;
};

ExpandSettings read_settings(const std::optional<CypherValue>& config) {
  ExpandSettings settings;
  if (!config || !config->is(ValueKind::Map)) return settings;
  const CypherValue::Map& map = config->as_map();
  const auto find = [&](std::string_view key) -> const CypherValue* {
    const auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
  };
  if (const CypherValue* v = find("relationshipFilter"); v && v->is(ValueKind::String)) {
    settings.rel_filter = v->as_string();
  }
  if (const CypherValue* v = find("labelFilter"); v && v->is(ValueKind::String)) {
    settings.label_filter = v->as_string();
  }
  if (const CypherValue* v = find("minLevel"); v && v->is(ValueKind::Integer)) {
    settings.minimum = v->as_int() < 0 ? 0 : v->as_int();
  }
  // Read unsigned: every negative maximum is no bound.
  if (const CypherValue* v = find("maxLevel"); v && v->is(ValueKind::Integer)) {
    settings.maximum = static_cast<std::uint64_t>(v->as_int());
  }
  return settings;
}

std::optional<std::uint64_t> node_id_of(const CypherValue& value) {
  if (value.is(ValueKind::NodeRef)) return value.as_node_ref().id;
  if (value.is(ValueKind::Node)) return value.as_node().id;
  return std::nullopt;
}

// Every outgoing relationship of a subgraph node whose end node is in the subgraph, under its
// start node, self-loops included; relationships that cannot be read are left out.
CypherValue::List relationships_within(const core::GraphAccess& graph,
                                       const std::vector<std::uint64_t>& nodes) {
  const std::unordered_set<std::uint64_t> members(nodes.begin(), nodes.end());
  CypherValue::List out;
  std::size_t next_check = kNodesPerLimitCheck;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (i == next_check) {
      cypher::eval::check_query_limits();
      next_check += kNodesPerLimitCheck;
    }
    core::IdList edges;
    try {
      edges = graph.incident_edge_ids(nodes[i], core::kOutgoing, std::nullopt);
    } catch (const core::GraphError&) {
      continue;
    }
    for (const std::uint64_t edge_id : edges) {
      try {
        const core::EdgeRef edge = graph.get_edge(edge_id);
        if (!members.contains(edge->target)) continue;
        out.push_back(CypherValue::edge_ref(
            EdgeRefValue{edge->id, edge->type_id, edge->source, edge->target}));
      } catch (const core::GraphError&) {
      }
    }
  }
  return out;
}

std::vector<cypher::frame::Row> configured_paths(const ApocCall& apoc) {
  const cypher::procedure::FamilyCall& call = apoc.call;
  const bool subgraph = apoc.lowered.ends_with("subgraphall");
  ColumnRows paths_out(call, "path");
  std::vector<cypher::frame::Row> subgraph_out;
  for (const cypher::frame::Row& input : call.rows) {
    const CypherValue start = eval_argument(call, 0, input);
    const std::optional<std::uint64_t> start_id = node_id_of(start);
    if (!start_id) continue;
    const ExpandSettings settings = read_settings(eval_optional_argument(call, 1, input));
    if (!subgraph) {
      const paths::ExpandedPaths found =
          paths::expand_paths(call.graph, *start_id, settings.rel_filter, settings.label_filter,
                              settings.minimum, settings.maximum, "expand");
      paths_out.reserve_more(found.size());
      for (std::size_t i = 0; i < found.size(); ++i) paths_out.add(input, found.path_value(i));
      continue;
    }
    const paths::ExpandedPaths found =
        paths::expand_paths(call.graph, *start_id, settings.rel_filter, settings.label_filter, 0,
                            settings.maximum, "subgraphnodes");
    std::vector<std::uint64_t> nodes;
    nodes.reserve(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) nodes.push_back(found.end_node(i));
    CypherValue::List relationships = relationships_within(call.graph, nodes);
    ProcedureRow row;
    row.add("nodes", node_refs_from_ids(nodes));
    row.add("relationships", CypherValue::list(std::move(relationships)));
    subgraph_out.push_back(bind_output_columns(input, std::move(row), call));
  }
  return subgraph ? std::move(subgraph_out) : paths_out.take();
}

}  // namespace

void install_configured_path_procedures() {
  set_family_handler("expand_config", &configured_paths);
}

}  // namespace lumivale::apoc
