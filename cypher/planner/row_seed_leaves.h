// The leaves a plan's rows start from: the empty row and the context seed, found through every
// operator except into the bodies that nested plans (optional expansions, FOREACH, CALL
// subqueries) seed for themselves, where only their inputs start from the plan's row.
#pragma once

#include "cypher/planner/logical_plan.h"

namespace lumivale::cypher::planner {

// Calls `leaf(plan)` for each such leaf, which it may replace.
template <class F>
void for_each_row_seed_leaf(LogicalPlan& plan, F&& leaf) {
  if (plan.as<EmptyRow>() != nullptr || plan.as<ContextSeed>() != nullptr) {
    leaf(plan);
    return;
  }
  PlanBox* input = nullptr;
  if (auto* p = plan.as<OptionalExpand>()) input = &p->input;
  if (auto* p = plan.as<ForEach>()) input = &p->input;
  if (auto* p = plan.as<CallSubquery>()) input = &p->input;
  if (auto* p = plan.as<CallInTransactions>()) input = &p->input;
  if (input != nullptr) {
    if (*input) for_each_row_seed_leaf(**input, leaf);
    return;
  }
  PlanBox* children[2];
  const int n = plan.children(children);
  for (int i = 0; i < n; ++i) {
    if (*children[i]) for_each_row_seed_leaf(**children[i], leaf);
  }
}

}  // namespace lumivale::cypher::planner
