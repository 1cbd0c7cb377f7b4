// apoc.create.vNode, vNodes, vRelationship, virtualPath, clonePathToVirtual and
// clonePathsToVirtual: nodes, relationships and paths that live only in the result. Their ids
// come from the process-wide virtual-id counter, far above any stored id, and nothing is read
// from or written to the graph. An id is taken only for a column some variable receives, so a
// call whose result nobody reads uses up no ids.
#include <optional>
#include <string>
#include <vector>

#include "apoc/chain/dispatch.h"
#include "apoc/chain/frame.h"
#include "apoc/procedures/procedures.h"
#include "cypher/cypher_value.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/eval/virtual_nodes.h"
#include "cypher/values/fmt_value.h"

namespace lumivale::apoc {

using cypher::CypherValue;
using cypher::EdgeValue;
using cypher::NodeValue;
using cypher::ValueKind;

namespace {

std::uint64_t next_virtual_id() {
  return virtual_id_counter().fetch_add(1, std::memory_order_seq_cst);
}

std::vector<std::string> label_list(const CypherValue& value) {
  std::vector<std::string> labels;
  if (value.is(ValueKind::List)) {
    for (const CypherValue& label : value.as_list()) {
      labels.push_back(label.is(ValueKind::String) ? label.as_string()
                                                   : cypher::values::fmt_value(label));
    }
  } else if (value.is(ValueKind::String)) {
    labels.push_back(value.as_string());
  }
  return labels;
}

bool is_node(const CypherValue& v) { return v.is(ValueKind::Node) || v.is(ValueKind::NodeRef); }

std::uint64_t node_id(const CypherValue& v) {
  return v.is(ValueKind::Node) ? v.as_node().id : v.as_node_ref().id;
}

// The ends of a virtual relationship are kept for startNode and endNode when they are virtual
// nodes themselves: a reference to their ids would find nothing in the store.
void remember_if_virtual(const CypherValue& node) {
  if (node.is(ValueKind::Node) && node.as_node().id >= cypher::eval::kUncheckedEntityIds) {
    cypher::eval::remember_virtual_node(node.as_node());
  }
}

// One body for both names; the plural ends in "s" and spreads a list of maps over its rows.
std::vector<cypher::frame::Row> virtual_nodes(const ApocCall& apoc) {
  const cypher::procedure::FamilyCall& call = apoc.call;
  const bool plural = apoc.lowered.ends_with('s');
  const bool wanted = yield_slot_of(call, "node").has_value();
  return run_per_row(call, [&](const cypher::frame::Row& input) {
    const std::vector<std::string> labels = label_list(eval_argument(call, 0, input));
    CypherValue properties = eval_optional_argument(call, 1, input).value_or(CypherValue::null());
    std::vector<ProcedureRow> rows;
    auto emit = [&](CypherValue element) {
      ProcedureRow row;
      if (wanted) {
        NodeValue node;
        node.id = next_virtual_id();
        node.labels = labels;
        node.properties = value_map_to_property_map(std::move(element));
        row.add("node", CypherValue::node(std::move(node)));
      }
      rows.push_back(std::move(row));
    };
    if (plural && properties.is(ValueKind::List)) {
      for (CypherValue& element : properties.as_list()) emit(std::move(element));
    } else {
      emit(std::move(properties));
    }
    return rows;
  });
}

std::vector<cypher::frame::Row> virtual_relationship(const ApocCall& apoc) {
  const cypher::procedure::FamilyCall& call = apoc.call;
  const bool wanted = yield_slot_of(call, "rel").has_value();
  return run_per_row(call, [&](const cypher::frame::Row& input) {
    std::vector<ProcedureRow> rows;
    const CypherValue start = eval_argument(call, 0, input);
    CypherValue type = eval_argument(call, 1, input);
    if (!type.is(ValueKind::String)) return rows;
    // The properties are optional but the end node is not: two or three arguments both lack it.
    if (!has_argument(call, 2)) eval_argument(call, 3, input);
    CypherValue properties = eval_optional_argument(call, 2, input).value_or(CypherValue::null());
    const CypherValue end = eval_argument(call, 3, input);
    if (!is_node(start) || !is_node(end)) return rows;
    ProcedureRow row;
    if (wanted) {
      remember_if_virtual(start);
      remember_if_virtual(end);
      EdgeValue edge;
      edge.id = next_virtual_id();
      edge.source = node_id(start);
      edge.target = node_id(end);
      edge.edge_type = std::move(type.as_string());
      edge.properties = value_map_to_property_map(std::move(properties));
      row.add("rel", CypherValue::edge(std::move(edge)));
    }
    rows.push_back(std::move(row));
    return rows;
  });
}

// The first node's id is taken before the type is looked at, so a path refused for its type
// still uses one up; otherwise the two nodes and the relationship get three ids in a row.
std::vector<cypher::frame::Row> virtual_path(const ApocCall& apoc) {
  const cypher::procedure::FamilyCall& call = apoc.call;
  return run_per_row(call, [&](const cypher::frame::Row& input) {
    std::vector<ProcedureRow> rows;
    CypherValue first_labels = eval_argument(call, 0, input);
    CypherValue first_properties = eval_argument(call, 1, input);
    CypherValue from = make_virtual_node(std::move(first_labels), std::move(first_properties));
    CypherValue type = eval_argument(call, 2, input);
    if (!type.is(ValueKind::String)) return rows;
    CypherValue rel_properties = eval_argument(call, 3, input);
    CypherValue second_labels = eval_argument(call, 4, input);
    CypherValue second_properties = eval_argument(call, 5, input);
    CypherValue to = make_virtual_node(std::move(second_labels), std::move(second_properties));
    cypher::eval::remember_virtual_node(from.as_node());
    cypher::eval::remember_virtual_node(to.as_node());
    EdgeValue edge;
    edge.id = next_virtual_id();
    edge.source = from.as_node().id;
    edge.target = to.as_node().id;
    edge.edge_type = std::move(type.as_string());
    edge.properties = value_map_to_property_map(std::move(rel_properties));
    ProcedureRow row;
    row.add("from", std::move(from));
    row.add("rel", CypherValue::edge(std::move(edge)));
    row.add("to", std::move(to));
    rows.push_back(std::move(row));
    return rows;
  });
}

// Paths keep what they hold, stored ids included; elements that are not paths are dropped.
std::vector<cypher::frame::Row> clone_paths(const ApocCall& apoc) {
  const cypher::procedure::FamilyCall& call = apoc.call;
  return run_per_row(call, [&](const cypher::frame::Row& input) {
    CypherValue value = eval_argument(call, 0, input);
    std::vector<ProcedureRow> rows;
    auto emit = [&](CypherValue element) {
      if (!element.is(ValueKind::Path)) return;
      rows.push_back(ProcedureRow{}.add("path", std::move(element)));
    };
    if (value.is(ValueKind::List)) {
      for (CypherValue& element : value.as_list()) emit(std::move(element));
    } else {
      emit(std::move(value));
    }
    return rows;
  });
}

std::vector<cypher::frame::Row> virtual_family(const ApocCall& apoc) {
  const std::string_view name = apoc.lowered;
  if (name == "apoc.create.vrelationship") return virtual_relationship(apoc);
  if (name == "apoc.create.virtualpath") return virtual_path(apoc);
  if (name.starts_with("apoc.create.clonepath")) return clone_paths(apoc);
  return virtual_nodes(apoc);
}

}  // namespace

void install_virtual_value_procedures() { set_family_handler("virtual", &virtual_family); }

}  // namespace lumivale::apoc
