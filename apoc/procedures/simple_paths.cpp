// apoc.algo.allSimplePaths: every path from one node to another that repeats no node, of at most
// n - 1 relationships (5 without a usable n), taken from the depth-first path expander in its
// order. apoc.algo.cover: the relationships that run between the nodes of a list, listed under
// their start nodes in list order (a node listed twice lists its relationships twice).
#include <cstdint>
#include <optional>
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

namespace lumivale::apoc {

using cypher::CypherValue;
using cypher::EdgeRefValue;
using cypher::PathValue;
using cypher::ValueKind;

namespace {

constexpr std::uint64_t kDefaultMaximumLevel = 5;

std::optional<std::uint64_t> node_id_of(const CypherValue& value) {
  if (value.is(ValueKind::NodeRef)) return value.as_node_ref().id;
  if (value.is(ValueKind::Node)) return value.as_node().id;
  return std::nullopt;
}

bool repeats_a_node(const std::vector<CypherValue>& nodes) {
  std::unordered_set<std::uint64_t> seen;
  seen.reserve(nodes.size());
  for (const CypherValue& node : nodes) {
    if (!seen.insert(node.as_node_ref().id).second) return true;
  }
  return false;
}

std::vector<cypher::frame::Row> all_simple_paths(const cypher::procedure::FamilyCall& call) {
  ColumnRows out(call, "path");
  for (const cypher::frame::Row& input : call.rows) {
    // The missing-argument errors come in argument order: the third only once both are nodes.
    const std::optional<std::uint64_t> start = node_id_of(eval_argument(call, 0, input));
    const std::optional<std::uint64_t> end = node_id_of(eval_argument(call, 1, input));
    if (!start || !end) continue;
    const CypherValue filter = eval_argument(call, 2, input);
    std::uint64_t maximum = kDefaultMaximumLevel;
    if (const std::optional<CypherValue> n = eval_optional_argument(call, 3, input);
        n && n->is(ValueKind::Integer)) {
      maximum = n->as_int() < 2 ? 0 : static_cast<std::uint64_t>(n->as_int() - 1);
    }
    const paths::ExpandedPaths found =
        paths::expand_paths(call.graph, *start, filter.is(ValueKind::String) ? filter.as_string() : "",
                            "", 1, maximum, "expand");
    for (std::size_t i = 0; i < found.size(); ++i) {
      if (found.end_node(i) != *end) continue;
      paths::ExpandedPath path = found.path(i);
      if (repeats_a_node(path.nodes)) continue;
      out.add(input, CypherValue::path(PathValue{std::move(path.nodes),
                                                 std::move(path.relationships)}));
    }
  }
  return out.take();
}

void collect_node_ids(const CypherValue& value, std::vector<std::uint64_t>& ids) {
  if (value.is(ValueKind::List)) {
    for (const CypherValue& element : value.as_list()) {
      if (const std::optional<std::uint64_t> id = node_id_of(element)) ids.push_back(*id);
    }
  } else if (const std::optional<std::uint64_t> id = node_id_of(value)) {
    ids.push_back(*id);
  }
}

std::vector<cypher::frame::Row> cover(const cypher::procedure::FamilyCall& call) {
  ColumnRows out(call, "rel");
  for (const cypher::frame::Row& input : call.rows) {
    std::vector<std::uint64_t> ids;
    collect_node_ids(eval_argument(call, 0, input), ids);
    const std::unordered_set<std::uint64_t> members(ids.begin(), ids.end());
    for (const std::uint64_t node : ids) {
      core::IdList edges;
      try {
        edges = call.graph.incident_edge_ids(node, core::kOutgoing, std::nullopt);
      } catch (const core::GraphError&) {
        continue;
      }
      for (const std::uint64_t edge_id : edges) {
        try {
          const core::EdgeRef edge = call.graph.get_edge(edge_id);
          if (!members.contains(edge->target)) continue;
          out.add(input, CypherValue::edge_ref(
                             EdgeRefValue{edge->id, edge->type_id, edge->source, edge->target}));
        } catch (const core::GraphError&) {
        }
      }
    }
  }
  return out.take();
}

std::vector<cypher::frame::Row> simple_paths(const ApocCall& apoc) {
  return apoc.lowered.ends_with("cover") ? cover(apoc.call) : all_simple_paths(apoc.call);
}

}  // namespace

void install_simple_path_procedures() { set_family_handler("simple_paths", &simple_paths); }

}  // namespace lumivale::apoc
