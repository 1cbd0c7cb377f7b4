// apoc.nodes.link, apoc.nodes.cycles and apoc.nodes.collapse: procedures over a list of nodes.
// link chains the listed nodes with new stored relationships (without looking at the ones that
// exist, so a second call doubles them); cycles lists the closed walks of one to six
// relationships through each listed node, in either direction, once per orientation; collapse
// stands one virtual node in for the listed nodes and reports every relationship that leaves the
// group as a virtual relationship of that node. Only link writes.
#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/graph/graph_access.h"
#include "core/interner.h"
#include "apoc/chain/dispatch.h"
#include "apoc/chain/frame.h"
#include "apoc/path_expansion/expand_paths.h"
#include "apoc/path_expansion/rel_filter.h"
#include "apoc/procedures/procedures.h"
#include "apoc/property_conversion.h"
#include "cypher/cypher_value.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/query_limits.h"
#include "cypher/eval/virtual_nodes.h"
#include "cypher/operators/write_constraint_checks.h"

namespace lumivale::apoc {

using cypher::CypherValue;
using cypher::EdgeValue;
using cypher::NodeValue;
using cypher::ValueKind;

namespace {

constexpr std::uint64_t kLongestCycle = 6;

std::uint64_t next_virtual_id() {
  return virtual_id_counter().fetch_add(1, std::memory_order_relaxed);
}

std::vector<cypher::frame::Row> link(const cypher::procedure::FamilyCall& call) {
  // Writes go through the statement's view; a read-only one refuses them itself.
  core::GraphAccess& graph = const_cast<core::GraphAccess&>(call.graph);
  for (const cypher::frame::Row& input : call.rows) {
    const CypherValue nodes = eval_argument(call, 0, input);
    if (!nodes.is(ValueKind::List)) continue;
    const CypherValue type = eval_argument(call, 1, input);
    if (!type.is(ValueKind::String)) continue;
    const std::vector<std::uint64_t> ids = collect_node_ids(nodes.as_list());
    for (std::size_t i = 0; i + 1 < ids.size(); ++i) {
      const std::uint64_t id = graph.create_edge(ids[i], ids[i + 1], type.as_string(), {});
      if (cypher::eval::QueryStatistics* statistics = cypher::eval::query_statistics()) {
        ++statistics->relationships_created;
      }
      cypher::operators::check_relationship_constraints(graph, id);
    }
  }
  return pass_through_rows(call);
}

bool is_node(const CypherValue& v) { return v.is(ValueKind::Node) || v.is(ValueKind::NodeRef); }

std::uint64_t node_id(const CypherValue& v) {
  return v.is(ValueKind::Node) ? v.as_node().id : v.as_node_ref().id;
}

std::vector<cypher::frame::Row> cycles(const cypher::procedure::FamilyCall& call) {
  return run_per_row(call, [&](const cypher::frame::Row& input) {
    std::vector<ProcedureRow> rows;
    const CypherValue nodes = eval_argument(call, 0, input);
    if (!nodes.is(ValueKind::List)) return rows;
    for (const CypherValue& element : nodes.as_list()) {
      if (!is_node(element)) continue;
      const std::uint64_t start = node_id(element);
      const paths::ExpandedPaths found =
          paths::expand_paths(call.graph, start, "", "", 1, kLongestCycle, "expand");
      // The walk stops quietly at the deadline; a cut-short list of cycles would pass for all.
      cypher::eval::check_deadline();
      for (std::size_t i = 0; i < found.size(); ++i) {
        if (found.end_node(i) != start) continue;
        rows.push_back(ProcedureRow{}.add("path", found.path_value(i)));
      }
    }
    return rows;
  });
}

std::vector<cypher::frame::Row> collapse(const cypher::procedure::FamilyCall& call) {
  const std::vector<paths::RelListing> every =
      paths::prepare_rel_listings(call.graph, paths::parse_rel_filter(""));
  const core::Interner& interner = call.graph.interner();
  return run_per_row(call, [&](const cypher::frame::Row& input) {
    std::vector<ProcedureRow> rows;
    const CypherValue nodes = eval_argument(call, 0, input);
    if (!nodes.is(ValueKind::List)) return rows;
    const std::vector<std::uint64_t> members = collect_node_ids(nodes.as_list());
    if (members.empty()) return rows;
    NodeValue collapsed;
    collapsed.id = next_virtual_id();
    collapsed.labels.emplace_back("Collapsed");
    cypher::eval::remember_virtual_node(collapsed);
    const CypherValue collapsed_value = CypherValue::node(collapsed);
    const std::unordered_set<std::uint64_t> group(members.begin(), members.end());
    std::vector<core::AdjacentEdge> adjacent;
    for (const std::uint64_t member : members) {
      adjacent.clear();
      paths::expand_by_rel_filter(call.graph, member, every, adjacent);
      for (const core::AdjacentEdge& step : adjacent) {
        if (group.contains(step.neighbor_id)) continue;
        EdgeValue edge;
        edge.id = next_virtual_id();
        edge.edge_type = std::string(interner.name(step.type_id));
        const bool outgoing = step.source_id == member;
        edge.source = outgoing ? collapsed.id : step.neighbor_id;
        edge.target = outgoing ? step.neighbor_id : collapsed.id;
        CypherValue neighbour = CypherValue::node_ref(step.neighbor_id);
        ProcedureRow row;
        row.add("from", outgoing ? collapsed_value.clone() : neighbour.clone());
        row.add("rel", CypherValue::edge(std::move(edge)));
        row.add("to", outgoing ? std::move(neighbour) : collapsed_value.clone());
        rows.push_back(std::move(row));
      }
    }
    return rows;
  });
}

std::vector<cypher::frame::Row> node_lists(const ApocCall& apoc) {
  if (apoc.lowered == "apoc.nodes.link") return link(apoc.call);
  if (apoc.lowered == "apoc.nodes.cycles") return cycles(apoc.call);
  return collapse(apoc.call);
}

}  // namespace

void install_node_list_procedures() { set_family_handler("node_lists", &node_lists); }

}  // namespace lumivale::apoc
