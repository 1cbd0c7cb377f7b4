#include "cypher/subquery/subquery_runner.h"

#include <string>

#include "cypher/cypher_error.h"
#include "cypher/frame/value_map.h"
#include "cypher/operators/build_operator.h"
#include "cypher/operators/join_operators.h"
#include "cypher/operators/plan_layout.h"
#include "cypher/procedure/procedure_effects.h"

namespace lumivale::cypher::subquery {
namespace {

struct EdgeEnds {
  std::uint64_t source;
  std::uint64_t target;
};

std::optional<EdgeEnds> edge_ends(const CypherValue& v) {
  if (v.is(ValueKind::EdgeRef)) return EdgeEnds{v.as_edge_ref().source, v.as_edge_ref().target};
  if (v.is(ValueKind::Edge)) return EdgeEnds{v.as_edge().source, v.as_edge().target};
  return std::nullopt;
}

std::optional<std::uint64_t> node_id(const CypherValue& v) {
  if (v.is(ValueKind::NodeRef)) return v.as_node_ref().id;
  if (v.is(ValueKind::Node)) return v.as_node().id;
  return std::nullopt;
}

// The chain's first and last node, none when the list is no chain in `direction`.
std::optional<std::pair<std::uint64_t, std::uint64_t>> chain_ends(const CypherValue& list,
                                                                  planner::Direction direction) {
  if (!list.is(ValueKind::List) || list.as_list().empty()) return std::nullopt;
  std::optional<std::uint64_t> first;
  std::uint64_t current = 0;
  for (const CypherValue& element : list.as_list()) {
    const std::optional<EdgeEnds> e = edge_ends(element);
    if (!e) return std::nullopt;
    if (!first) {
      const bool incoming = direction == planner::Direction::Incoming;
      first = incoming ? e->target : e->source;
      current = incoming ? e->source : e->target;
      continue;
    }
    switch (direction) {
      case planner::Direction::Outgoing:
        if (e->source != current) return std::nullopt;
        current = e->target;
        break;
      case planner::Direction::Incoming:
        if (e->target != current) return std::nullopt;
        current = e->source;
        break;
      case planner::Direction::Both:
        if (e->source == current) {
          current = e->target;
        } else if (e->target == current) {
          current = e->source;
        } else {
          return std::nullopt;
        }
        break;
    }
  }
  return std::pair{*first, current};
}

// A name the row holds as a node must be that node; any other value passes.
bool node_fits(const BindingMap& row, std::string_view name, std::uint64_t id) {
  const std::optional<std::uint64_t> held = row_node_id(row, name);
  return !held || *held == id;
}

[[noreturn]] void refuse_in_body(const std::string& what) {
  throw CypherError::runtime(
      "subquery body contains an operation not yet supported inside CALL/EXISTS/COUNT "
      "subqueries: " +
      what);
}

}  // namespace

void check_body_plan(const planner::LogicalPlan& plan, BodyWrites writes) {
  std::vector<const planner::LogicalPlan*> stack = {&plan};
  while (!stack.empty()) {
    const planner::LogicalPlan* node = stack.back();
    stack.pop_back();
    if (node->kind() == planner::LogicalPlan::Kind::CallInTransactions) {
      refuse_in_body("CALL in transactions");
    }
    // An expression's body runs once per outer row of any statement, reads included: nothing in
    // it may change the graph, and only procedures that change nothing may run there.
    if (writes == BodyWrites::Refused && operators::is_writing_kind(node->kind())) {
      refuse_in_body("operation");
    }
    const auto* call = writes == BodyWrites::Refused ? node->as<planner::ProcedureCall>() : nullptr;
    if (call != nullptr) {
      if (procedure::procedure_effect(call->procedure) != procedure::ProcedureEffect::Read) {
        refuse_in_body("procedure call (" + call->procedure + ")");
      }
    }
    const planner::PlanBox* children[2];
    const int n = node->children(children);
    for (int i = 0; i < n; ++i) {
      if (*children[i]) stack.push_back(children[i]->get());
    }
  }
}

std::vector<BindingMap> run_subquery_plan(const planner::LogicalPlan& plan, const BindingMap& env,
                                          const core::GraphAccess& graph) {
  check_body_plan(plan);
  frame::FrameLayout layout = frame::FrameLayout::from_value_maps({env});
  operators::bind_plan_layout(plan, layout);
  const frame::Row seed = frame::row_from_value_map(env, layout);
  operators::SeededPlan seeded(plan);
  std::vector<frame::Row> rows = seeded.run(seed, graph, layout);
  std::vector<BindingMap> out;
  out.reserve(rows.size());
  for (const frame::Row& row : rows) out.push_back(frame::row_to_value_map(row, layout.names()));
  return out;
}

std::vector<BindingMap> bind_path_endpoints_rows(std::string_view list, std::string_view start,
                                                 std::string_view end, planner::Direction direction,
                                                 const planner::LogicalPlan* input,
                                                 const BindingMap* env,
                                                 const core::GraphAccess& graph) {
  static const BindingMap kEmpty;
  std::vector<BindingMap> rows;
  if (input != nullptr) {
    rows = run_subquery_plan(*input, env != nullptr ? *env : kEmpty, graph);
  } else {
    rows.push_back(env != nullptr ? *env : kEmpty);
  }
  std::vector<BindingMap> out;
  for (BindingMap& row : rows) {
    auto it = row.find(list);
    if (it == row.end()) continue;
    const auto ends = chain_ends(it->second, direction);
    if (!ends || !node_fits(row, start, ends->first) || !node_fits(row, end, ends->second)) {
      continue;
    }
    row.insert_or_assign(std::string(start), CypherValue::node_ref(ends->first));
    row.insert_or_assign(std::string(end), CypherValue::node_ref(ends->second));
    out.push_back(std::move(row));
  }
  return out;
}

void emit_row_with_endpoints(const BindingMap& row, std::string_view start, std::string_view end,
                             std::uint64_t a, std::uint64_t b, std::vector<BindingMap>& out) {
  const auto fits = [&](std::string_view name, std::uint64_t id) {
    auto it = row.find(name);
    if (it == row.end() || it->second.is_null()) return true;
    const std::optional<std::uint64_t> held = node_id(it->second);
    return held && *held == id;
  };
  if (!fits(start, a) || !fits(end, b)) return;
  BindingMap copy;
  for (const auto& [name, value] : row) copy.emplace(name, value.clone());
  copy.insert_or_assign(std::string(start), CypherValue::node_ref(a));
  copy.insert_or_assign(std::string(end), CypherValue::node_ref(b));
  out.push_back(std::move(copy));
}

std::optional<std::uint64_t> row_node_id(const BindingMap& row, std::string_view name) {
  auto it = row.find(name);
  if (it == row.end()) return std::nullopt;
  return node_id(it->second);
}

}  // namespace lumivale::cypher::subquery
