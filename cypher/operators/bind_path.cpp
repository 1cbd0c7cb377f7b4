// Path binding over matched rows.
#include "cypher/operators/bind_path.h"

#include <algorithm>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/interner.h"
#include "cypher/cypher_error.h"
#include "cypher/frame/value_map.h"
#include "cypher/operators/build_operator.h"
#include "cypher/subquery/subquery_runner.h"

namespace lumivale::cypher::operators {
namespace {

std::optional<std::uint64_t> value_node_id(const CypherValue& v) {
  if (v.is(ValueKind::NodeRef)) return v.as_node_ref().id;
  if (v.is(ValueKind::Node)) return v.as_node().id;
  return std::nullopt;
}

struct Ends {
  std::uint64_t source = 0;
  std::uint64_t target = 0;
};

std::optional<Ends> value_edge_ends(const CypherValue& v) {
  if (v.is(ValueKind::EdgeRef)) return Ends{v.as_edge_ref().source, v.as_edge_ref().target};
  if (v.is(ValueKind::Edge)) return Ends{v.as_edge().source, v.as_edge().target};
  return std::nullopt;
}

// The node a walk reaches over `edge` from `current`. Without a node to start from the walk
// follows the relationship's own direction.
std::uint64_t step_over(const Ends& edge, std::optional<std::uint64_t> current) {
  if (current && *current == edge.source) return edge.target;
  if (current) return edge.source;
  return edge.target;
}

CypherValue slot_value_or_null(const frame::Row& row, std::optional<std::size_t> slot) {
  return slot ? frame::slot_to_value(row[*slot]) : CypherValue::null();
}

void append_relationship_list(const CypherValue::List& list, CypherValue::List& nodes,
                              CypherValue::List& rels) {
  std::optional<std::uint64_t> current;
  if (!nodes.empty()) current = value_node_id(nodes.back());
  for (std::size_t k = 0; k < list.size(); ++k) {
    rels.push_back(list[k]);
    const std::optional<Ends> ends = value_edge_ends(list[k]);
    if (!ends) continue;
    const std::uint64_t next = step_over(*ends, current);
    // The segment's last node is the row's own end node, added by the caller.
    if (k + 1 < list.size()) nodes.push_back(CypherValue::node_ref(next));
    current = next;
  }
}

}  // namespace

PathSlots resolve_path_slots(const planner::BindPath& plan, const frame::FrameLayout& layout) {
  PathSlots slots;
  slots.path = required_slot(layout, plan.variable);
  for (const std::string& n : plan.nodes) slots.nodes.push_back(layout.slot_of(n));
  for (const std::string& r : plan.rels) slots.rels.push_back(layout.slot_of(r));
  return slots;
}

void bind_path_row(frame::Row& row, const PathSlots& slots) {
  if (slots.nodes.size() == 2 && slots.rels.size() == 1 && slots.nodes[0] && slots.nodes[1] &&
      slots.rels[0]) {
    const frame::SlotValue& a = row[*slots.nodes[0]];
    const frame::SlotValue& b = row[*slots.nodes[1]];
    const frame::SlotValue& r = row[*slots.rels[0]];
    if (a.tag() == frame::SlotTag::NodeRef && b.tag() == frame::SlotTag::NodeRef &&
        r.tag() == frame::SlotTag::EdgeRef) {
      const EdgeRefValue edge = r.edge_ref();
      // The orientation keeps the relationship's stored direction whichever way it was written.
      const std::uint8_t forward = a.node_id() == edge.source ? 1 : 0;
      row[slots.path] = frame::SlotValue::single_hop(forward, edge.edge_type_id, a.node_id(),
                                                     b.node_id(), edge.id);
      return;
    }
  }
  CypherValue::List nodes;
  CypherValue::List rels;
  if (!slots.nodes.empty() && slots.nodes[0]) {
    nodes.push_back(frame::slot_to_value(row[*slots.nodes[0]]));
  }
  for (std::size_t i = 0; i < slots.rels.size(); ++i) {
    CypherValue value = slot_value_or_null(row, slots.rels[i]);
    if (value.is(ValueKind::List)) {
      // A segment of length zero: its end node is the node already in the path.
      if (value.as_list().empty()) continue;
      append_relationship_list(value.as_list(), nodes, rels);
    } else {
      rels.push_back(std::move(value));
    }
    if (i + 1 < slots.nodes.size() && slots.nodes[i + 1]) {
      nodes.push_back(frame::slot_to_value(row[*slots.nodes[i + 1]]));
    }
  }
  PathValue path;
  path.nodes = std::move(nodes);
  path.edges = std::move(rels);
  row[slots.path] = frame::SlotValue::boxed(CypherValue::path(std::move(path)));
}

void bind_var_lists_row(
    frame::Row& row,
    const std::vector<
        std::pair<std::optional<std::size_t>, std::vector<std::optional<std::size_t>>>>& vars) {
  for (const auto& [list_slot, elements] : vars) {
    if (!list_slot) continue;
    CypherValue::List list;
    list.reserve(elements.size());
    for (const std::optional<std::size_t>& e : elements) list.push_back(slot_value_or_null(row, e));
    row[*list_slot] = frame::SlotValue::boxed(CypherValue::list(std::move(list)));
  }
}

void bind_qpp_groups_row(frame::Row& row, const QppGroupSlots& slots) {
  if (!slots.start || !slots.rels) return;
  const auto write = [&](CypherValue src, CypherValue dst) {
    if (slots.src) row[*slots.src] = frame::slot_from_value(std::move(src));
    if (slots.dst) row[*slots.dst] = frame::slot_from_value(std::move(dst));
  };
  const CypherValue start = frame::slot_to_value(row[*slots.start]);
  const CypherValue rels = frame::slot_to_value(row[*slots.rels]);
  const std::optional<std::uint64_t> start_id = value_node_id(start);
  std::vector<Ends> pairs;
  bool usable = true;
  if (const auto one = value_edge_ends(rels)) {
    pairs.push_back(*one);
  } else if (rels.is(ValueKind::List)) {
    for (const CypherValue& e : rels.as_list()) {
      const auto ends = value_edge_ends(e);
      if (!ends) {
        usable = false;
        break;
      }
      pairs.push_back(*ends);
    }
  } else {
    usable = false;
  }
  if (!start_id || !usable) {
    write(CypherValue::null(), CypherValue::null());
    return;
  }
  CypherValue::List src;
  CypherValue::List dst;
  std::uint64_t current = *start_id;
  for (const Ends& e : pairs) {
    const std::uint64_t next = step_over(e, current);
    src.push_back(CypherValue::node_ref(current));
    dst.push_back(CypherValue::node_ref(next));
    current = next;
  }
  write(CypherValue::list(std::move(src)), CypherValue::list(std::move(dst)));
}

std::optional<frame::Row> BindRowsOperator::next(const core::GraphAccess& graph,
                                                 const frame::FrameLayout& layout) {
  auto row = input_->next(graph, layout);
  if (row) bind_(*row, layout);
  return row;
}

OperatorPtr make_bind_path(OperatorPtr input, const planner::BindPath& plan) {
  return std::make_unique<BindRowsOperator>(
      std::move(input), [&plan, slots = std::optional<PathSlots>()](
                            frame::Row& row, const frame::FrameLayout& layout) mutable {
        if (!slots) slots = resolve_path_slots(plan, layout);
        bind_path_row(row, *slots);
      });
}

OperatorPtr make_bind_var_lists(OperatorPtr input, const planner::BindVarLists& plan) {
  using Vars =
      std::vector<std::pair<std::optional<std::size_t>, std::vector<std::optional<std::size_t>>>>;
  return std::make_unique<BindRowsOperator>(
      std::move(input), [&plan, vars = std::optional<Vars>()](
                            frame::Row& row, const frame::FrameLayout& layout) mutable {
        if (!vars) {
          vars.emplace();
          for (const auto& [list, elements] : plan.vars) {
            std::vector<std::optional<std::size_t>> slots;
            for (const std::string& e : elements) slots.push_back(layout.slot_of(e));
            vars->emplace_back(layout.slot_of(list), std::move(slots));
          }
        }
        bind_var_lists_row(row, *vars);
      });
}

OperatorPtr make_bind_qpp_groups(OperatorPtr input, const planner::BindQppGroups& plan) {
  return std::make_unique<BindRowsOperator>(
      std::move(input), [&plan, slots = std::optional<QppGroupSlots>()](
                            frame::Row& row, const frame::FrameLayout& layout) mutable {
        if (!slots) {
          slots.emplace();
          slots->start = layout.slot_of(plan.from);
          slots->rels = layout.slot_of(plan.rel);
          if (plan.src) slots->src = layout.slot_of(*plan.src);
          if (plan.dst) slots->dst = layout.slot_of(*plan.dst);
        }
        bind_qpp_groups_row(row, *slots);
      });
}

std::optional<frame::Row> BindPathEndpointsOperator::next(const core::GraphAccess& graph,
                                                          const frame::FrameLayout& layout) {
  while (std::optional<frame::Row> row = input_->next(graph, layout)) {
    const frame::NamedValueMap values = frame::row_to_value_map(*row, layout.names());
    std::vector<subquery::BindingMap> bound = subquery::bind_path_endpoints_rows(
        plan_.rel, plan_.from, plan_.to, plan_.direction, nullptr, &values, graph);
    if (bound.empty()) continue;
    return frame::row_from_value_map_draining(bound.front(), layout);
  }
  return std::nullopt;
}

namespace {

bool edge_is_visible(const core::GraphAccess& graph, std::uint64_t id) {
  try {
    (void)graph.get_edge(id);
    return true;
  } catch (const core::GraphError&) {
    return false;
  }
}

}  // namespace

std::optional<frame::Row> bind_edge_endpoints_row(const frame::Row& row, std::size_t from_slot,
                                                  std::size_t to_slot, std::uint64_t from_id,
                                                  std::uint64_t to_id) {
  const auto accepts = [](const frame::SlotValue& slot, std::uint64_t id) {
    if (slot.is_null()) return true;
    if (slot.tag() == frame::SlotTag::NodeRef) return slot.node_id() == id;
    if (slot.tag() != frame::SlotTag::Boxed) return false;
    const CypherValue& v = slot.boxed_value();
    if (v.is_null()) return true;
    const std::optional<std::uint64_t> bound = value_node_id(v);
    return bound && *bound == id;
  };
  if (!accepts(row[from_slot], from_id) || !accepts(row[to_slot], to_id)) return std::nullopt;
  // from and to may be one variable: a self-loop binds it once, any other pair refuses.
  if (from_slot == to_slot && from_id != to_id) return std::nullopt;
  frame::Row out = frame::clone_row(row.slots());
  out[from_slot] = frame::SlotValue::node_ref(from_id);
  out[to_slot] = frame::SlotValue::node_ref(to_id);
  return out;
}

std::vector<frame::Row> BindEdgeEndpointsOperator::compute_rows(const core::GraphAccess& graph,
                                                                const frame::FrameLayout& layout) {
  std::vector<frame::Row> input;
  {
    OperatorPtr op = build_operator(*plan_.input);
    input = drain_operator(*op, graph, layout);
  }
  const auto slot = [&](const std::string& name, const char* what) {
    const auto s = layout.slot_of(name);
    if (!s)
      throw CypherError::semantic("BindEdgeEndpoints: unknown " + std::string(what) + "`" + name +
                                  "`");
    return *s;
  };
  const std::size_t edge_slot = slot(plan_.edge, "edge variable ");
  const std::size_t from_slot = slot(plan_.from, "variable ");
  const std::size_t to_slot = slot(plan_.to, "variable ");
  std::vector<std::uint32_t> type_ids;
  for (const std::string& type : plan_.types) {
    if (auto id = graph.interner().lookup(type)) type_ids.push_back(*id);
  }
  if (!plan_.types.empty() && type_ids.empty()) return {};
  std::vector<frame::Row> out;
  for (const frame::Row& row : input) {
    const frame::SlotValue& edge = row[edge_slot];
    std::uint64_t edge_id = 0;
    std::uint64_t source = 0;
    std::uint64_t target = 0;
    std::uint32_t type_id = 0;
    if (edge.tag() == frame::SlotTag::EdgeRef) {
      const EdgeRefValue r = edge.edge_ref();
      edge_id = r.id, source = r.source, target = r.target, type_id = r.edge_type_id;
    } else if (edge.tag() == frame::SlotTag::Boxed && edge.boxed_value().is(ValueKind::EdgeRef)) {
      const EdgeRefValue& r = edge.boxed_value().as_edge_ref();
      edge_id = r.id, source = r.source, target = r.target, type_id = r.edge_type_id;
    } else if (edge.tag() == frame::SlotTag::Boxed && edge.boxed_value().is(ValueKind::Edge)) {
      const EdgeValue& e = edge.boxed_value().as_edge();
      const auto id = graph.interner().lookup(e.edge_type);
      if (!id) continue;
      edge_id = e.id, source = e.source, target = e.target, type_id = *id;
    } else {
      continue;
    }
    // A relationship deleted earlier in the transaction is still held by the row, but the view
    // no longer has it: it matches nothing.
    if (!edge_is_visible(graph, edge_id)) continue;
    if (!type_ids.empty() &&
        std::find(type_ids.begin(), type_ids.end(), type_id) == type_ids.end()) {
      continue;
    }
    const auto emit = [&](std::uint64_t from, std::uint64_t to) {
      if (auto bound = bind_edge_endpoints_row(row, from_slot, to_slot, from, to)) {
        out.push_back(std::move(*bound));
      }
    };
    switch (plan_.direction) {
      case planner::Direction::Outgoing:
        emit(source, target);
        break;
      case planner::Direction::Incoming:
        emit(target, source);
        break;
      case planner::Direction::Both:
        emit(source, target);
        if (source != target) emit(target, source);
        break;
    }
  }
  return out;
}

}  // namespace lumivale::cypher::operators
