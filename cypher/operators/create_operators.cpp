#include "cypher/operators/create_operators.h"

#include <optional>
#include <string>

#include "core/graph/graph_access.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/eval/materialize.h"
#include "cypher/eval/value_to_property.h"
#include "cypher/frame/value_map.h"
#include "cypher/operators/write_constraint_checks.h"

namespace lumivale::cypher::operators {

using eval::QueryStatistics;

namespace {

[[noreturn]] void null_node(std::string_view name) {
  throw CypherError::runtime("CREATE cannot use variable '" + std::string(name) + "': it is null");
}

// A null among the bound nodes in any row fails the clause before its first write.
void check_bound_nodes(const std::vector<frame::Row>& rows, const frame::FrameLayout& layout,
                       const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const auto slot = layout.slot_of(name);
    for (const frame::Row& row : rows) {
      if (!slot || *slot >= row.size() || row[*slot].is_null()) null_node(name);
    }
  }
}

// Read from the row's own slot: a map of every name per row would cost more than the write.
std::uint64_t endpoint(const frame::Row& row, std::optional<std::size_t> slot,
                       const std::string& name) {
  if (!slot || *slot >= row.size() || row[*slot].is_null()) null_node(name);
  const frame::SlotValue& cell = row[*slot];
  if (cell.tag() == frame::SlotTag::NodeRef) return cell.node_id();
  if (cell.tag() == frame::SlotTag::Boxed) {
    const CypherValue& v = cell.boxed_value();
    if (v.is(ValueKind::NodeRef)) return v.as_node_ref().id;
    if (v.is(ValueKind::Node)) return v.as_node().id;
  }
  const CypherValue v = frame::slot_to_value(cell);
  throw CypherError::type("expected node for variable '" + name + "', got " +
                          std::string(v.type_name()));
}

}  // namespace

core::PropertyMap pattern_properties(const std::optional<ast::Expr>& properties,
                                     const eval::BindingMap& env, const core::GraphAccess& graph) {
  if (!properties) return {};
  return eval::value_to_property_map(eval::eval_expr_in_env(*properties, env, graph));
}

std::vector<frame::Row> CreateNodeOperator::write_rows(std::vector<frame::Row> rows,
                                                       core::GraphAccess& graph,
                                                       const frame::FrameLayout& layout) {
  check_bound_nodes(rows, layout, plan_.bound_nodes);
  for (frame::Row& row : rows) {
    core::PropertyMap props;
    if (plan_.properties)
      props = pattern_properties(plan_.properties, row_environment(row, layout), graph);
    std::vector<std::string> labels = plan_.labels;
    for (const ast::Expr& e : plan_.dynamic_labels) {
      CypherValue v = eval::eval_expr(e, row, graph, layout);
      if (v.is_null()) continue;
      if (!v.is(ValueKind::String)) {
        throw CypherError::type("dynamic label expression must evaluate to STRING, got " +
                                std::string(v.type_name()));
      }
      labels.push_back(std::move(v.as_string()));
    }
    const std::uint64_t property_count = props.size();
    const std::uint64_t id = graph.create_node(labels, std::move(props));
    count_change(&QueryStatistics::nodes_created);
    count_change(&QueryStatistics::labels_added, labels.size());
    count_change(&QueryStatistics::properties_set, property_count);
    check_node_constraints(graph, id);
    if (plan_.variable && layout.slot_of(*plan_.variable)) {
      bind_value(row, layout, *plan_.variable, eval::materialize_node(*graph.get_node(id), graph));
    }
  }
  return rows;
}

std::vector<frame::Row> CreateRelationshipOperator::write_rows(std::vector<frame::Row> rows,
                                                               core::GraphAccess& graph,
                                                               const frame::FrameLayout& layout) {
  check_bound_nodes(rows, layout, plan_.bound_nodes);
  const std::optional<std::size_t> from_slot = layout.slot_of(plan_.from);
  const std::optional<std::size_t> to_slot = layout.slot_of(plan_.to);
  for (frame::Row& row : rows) {
    const std::uint64_t source = endpoint(row, from_slot, plan_.from);
    const std::uint64_t target = endpoint(row, to_slot, plan_.to);
    core::PropertyMap props;
    if (plan_.properties) {
      props = pattern_properties(plan_.properties, row_environment(row, layout), graph);
    }
    std::string type = plan_.rel_type;
    if (plan_.dynamic_type) {
      CypherValue v = eval::eval_expr(*plan_.dynamic_type, row, graph, layout);
      if (!v.is(ValueKind::String)) {
        throw CypherError::type("dynamic edge type must evaluate to STRING, got " +
                                std::string(v.type_name()));
      }
      type = std::move(v.as_string());
    }
    const std::uint64_t property_count = props.size();
    const std::uint64_t id = graph.create_edge(source, target, type, std::move(props));
    check_relationship_constraints(graph, id);
    count_change(&QueryStatistics::relationships_created);
    count_change(&QueryStatistics::properties_set, property_count);
    if (plan_.variable && layout.slot_of(*plan_.variable)) {
      bind_value(row, layout, *plan_.variable, eval::materialize_edge(*graph.get_edge(id), graph));
    }
  }
  return rows;
}

}  // namespace lumivale::cypher::operators
