#include "cypher/operators/foreach_operator.h"

#include "cypher/eval/eval_expr.h"
#include "cypher/operators/build_operator.h"
#include "cypher/planner/plan_scope.h"

namespace lumivale::cypher::operators {
namespace {

planner::PlanBox* update_input(planner::LogicalPlan& plan) {
  if (auto* p = plan.as<planner::Filter>()) return &p->input;
  if (auto* p = plan.as<planner::Merge>()) return &p->input;
  if (auto* p = plan.as<planner::Unwind>()) return &p->input;
  if (auto* p = plan.as<planner::ForEach>()) return &p->input;
  if (auto* p = plan.as<planner::CreateNode>()) return &p->input;
  if (auto* p = plan.as<planner::CreateRelationship>()) return &p->input;
  if (auto* p = plan.as<planner::SetProperty>()) return &p->input;
  if (auto* p = plan.as<planner::Remove>()) return &p->input;
  if (auto* p = plan.as<planner::Delete>()) return &p->input;
  return nullptr;
}

}  // namespace

void seed_body_leaf(planner::LogicalPlan& body, std::vector<frame::Row> rows) {
  planner::LogicalPlan* node = &body;
  while (planner::PlanBox* input = update_input(*node)) {
    if (!*input) break;
    node = input->get();
  }
  // In a scope copy the replaced leaf may still hold lent bodies, which are not its to destroy.
  planner::release_bodies(*node);
  *node = planner::LogicalPlan(planner::SeededRows{std::move(rows)});
}

std::optional<frame::Row> SeededRowsOperator::next(const core::GraphAccess&,
                                                   const frame::FrameLayout&) {
  if (position_ >= plan_.rows.size()) return std::nullopt;
  return frame::clone_row(plan_.rows[position_++].slots());
}

std::vector<frame::Row> ForEachOperator::compute_rows(const core::GraphAccess& graph,
                                                      const frame::FrameLayout& layout) {
  std::vector<frame::Row> rows;
  if (input_) {
    OperatorPtr input = std::move(input_);
    rows = drain_operator(*input, graph, layout);
  }
  const auto slot = layout.slot_of(plan_.variable);
  std::vector<frame::Row> seeded;
  auto seed = [&](const frame::Row& row, CypherValue element) {
    frame::Row copy = frame::clone_row(row.slots());
    if (slot && *slot < copy.size()) copy[*slot] = frame::slot_from_value(std::move(element));
    seeded.push_back(std::move(copy));
  };
  for (const frame::Row& row : rows) {
    CypherValue list = eval::eval_expr(plan_.list, row, graph, layout);
    if (list.is_null()) continue;
    if (!list.is(ValueKind::List)) {
      seed(row, std::move(list));
      continue;
    }
    for (CypherValue& element : list.as_list()) seed(row, std::move(element));
  }
  if (!seeded.empty() && plan_.body) {
    // Only the body's own scope is copied: a FOREACH nested in it copies its own body when it
    // runs, so nesting n deep copies n levels, not n²/2.
    planner::ScopeCopy body{*plan_.body};
    seed_body_leaf(body.plan, std::move(seeded));
    OperatorPtr op = build_operator(body.plan);
    drain_operator(*op, graph, layout);
  }
  return rows;
}

}  // namespace lumivale::cypher::operators
