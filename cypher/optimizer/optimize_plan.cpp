// Chooses the optimizer's path by whether the plan writes.
#include "cypher/optimizer/optimize_plan.h"

#include <string>
#include <vector>

#include "cypher/optimizer/rewrite/optional_aggregation.h"
#include "cypher/optimizer/rewrite/pass_sequence.h"
#include "cypher/optimizer/rewrite/rule_support.h"
#include "cypher/planner/plan_variables.h"
#include "cypher/planner/row_seed_leaves.h"

namespace lumivale::cypher::optimizer {
namespace {

// The start rows of `body` (not those of the bodies nested in it) become context seeds holding
// `names`: the rules then see the outer row's names bound where the body starts, and a lookup
// keyed on an outer value seeks once per outer row instead of scanning.
void seed_body(planner::LogicalPlan& body, const std::vector<std::string>& names) {
  planner::for_each_row_seed_leaf(body, [&](planner::LogicalPlan& leaf) {
    if (leaf.as<planner::EmptyRow>() != nullptr)
      leaf = planner::LogicalPlan(planner::ContextSeed{names});
  });
}

std::vector<std::string> names_bound_by(const planner::PlanBox& input) {
  ast::NameSet set;
  if (input) planner::bound_variables(*input, set);
  return ordered_names(set);
}

// Every CALL body and OPTIONAL MATCH that runs once per outer row starts from that row: each is
// seeded with the names its outer row holds, outermost first, so that a nested body sees the
// names its enclosing body was seeded with. Iterative: plans may be thousands of levels high.
void seed_correlated_bodies(planner::LogicalPlan& plan) {
  std::vector<planner::LogicalPlan*> work{&plan};
  while (!work.empty()) {
    planner::LogicalPlan* node = work.back();
    work.pop_back();
    if (auto* call = node->as<planner::CallSubquery>(); call != nullptr && call->body) {
      seed_body(*call->body, call->imports ? *call->imports : names_bound_by(call->input));
    } else if (auto* optional = node->as<planner::OptionalExpand>();
               optional != nullptr && optional->inner) {
      seed_body(*optional->inner, names_bound_by(optional->input));
    }
    planner::PlanBox* slots[2];
    const int count = node->children(slots);
    for (int i = 0; i < count; ++i) {
      if (*slots[i]) work.push_back(slots[i]->get());
    }
  }
}

}  // namespace

planner::LogicalPlan optimize_plan(planner::LogicalPlan plan, const core::GraphAccess& graph,
                                   const planner::LabelPropertySet& hints) {
  const optimizer::RuleContext context{graph, hints};
  if (planner::plan_has_write_operator(plan)) {
    return optimizer::run_write_path(std::move(plan), context);
  }
  match_optional_parts_under_null_ignoring_aggregates(plan);
  seed_correlated_bodies(plan);
  return optimizer::run_read_sequence(std::move(plan), context);
}

}  // namespace lumivale::cypher::optimizer
