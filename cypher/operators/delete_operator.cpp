#include "cypher/operators/delete_operator.h"

#include <unordered_set>

#include "core/graph/graph_access.h"
#include "cypher/eval/eval_expr.h"

namespace lumivale::cypher::operators {
namespace {

using eval::QueryStatistics;

// Ids in first-collection order without repeats.
struct IdSet {
  std::vector<std::uint64_t> order;
  std::unordered_set<std::uint64_t> seen;
  void add(std::uint64_t id) {
    if (seen.insert(id).second) order.push_back(id);
  }
};

[[noreturn]] void not_deletable() {
  throw CypherError::type("DELETE requires node or relationship");
}

// Adds a node or relationship; false for any other value.
bool collect_entity(const CypherValue& v, IdSet& nodes, IdSet& edges) {
  switch (v.kind()) {
    case ValueKind::Node:
      nodes.add(v.as_node().id);
      return true;
    case ValueKind::NodeRef:
      nodes.add(v.as_node_ref().id);
      return true;
    case ValueKind::Edge:
      edges.add(v.as_edge().id);
      return true;
    case ValueKind::EdgeRef:
      edges.add(v.as_edge_ref().id);
      return true;
    default:
      return false;
  }
}

void collect(const CypherValue& v, IdSet& nodes, IdSet& edges) {
  if (v.is_null() || collect_entity(v, nodes, edges)) return;
  if (v.is(ValueKind::Path)) {
    IdSet ignored;
    for (const auto& n : v.as_path().nodes) collect_entity(n, nodes, ignored);
    for (const auto& e : v.as_path().edges) collect_entity(e, ignored, edges);
    return;
  }
  if (v.is(ValueKind::List)) {
    for (const auto& e : v.as_list()) {
      if (!e.is_null() && !collect_entity(e, nodes, edges)) not_deletable();
    }
    return;
  }
  not_deletable();
}

}  // namespace

std::vector<frame::Row> DeleteOperator::write_rows(std::vector<frame::Row> rows,
                                                   core::GraphAccess& graph,
                                                   const frame::FrameLayout& layout) {
  IdSet nodes;
  IdSet edges;
  for (const frame::Row& row : rows) {
    for (const ast::Expr& target : plan_.targets) {
      collect(eval::eval_expr(target, row, graph, layout), nodes, edges);
    }
  }
  for (std::uint64_t id : edges.order) {
    try {
      graph.delete_edge(id);
      count_change(&QueryStatistics::relationships_deleted);
    } catch (const core::GraphError& e) {
      // Already gone (an earlier clause deleted it): nothing to count. Any other refusal (a
      // read-only view, a failed write) ends the statement.
      if (e.kind() != core::GraphErrorKind::EdgeNotFound) throw CypherError(e);
    }
  }
  for (std::uint64_t id : nodes.order) {
    if (!plan_.detach) {
      graph_call([&] { graph.delete_node(id); });
      count_change(&QueryStatistics::nodes_deleted);
      continue;
    }
    try {
      // A self-loop may be listed from both ends; it is one relationship.
      std::unordered_set<std::uint64_t> attached;
      for (std::uint64_t e : graph.incident_edge_ids(id, core::kBoth, std::nullopt)) {
        if (!edges.seen.contains(e)) attached.insert(e);
      }
      graph.detach_delete_node(id);
      count_change(&QueryStatistics::nodes_deleted);
      count_change(&QueryStatistics::relationships_deleted, attached.size());
    } catch (const core::GraphError& e) {
      // A node an earlier clause deleted: nothing to count.
      if (e.kind() != core::GraphErrorKind::NodeNotFound) throw CypherError(e);
    }
  }
  return rows;
}

}  // namespace lumivale::cypher::operators
