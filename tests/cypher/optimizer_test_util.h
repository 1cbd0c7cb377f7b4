// Helpers of the optimizer tests: plan a query, run chosen rules (or the whole optimizer) over
// it against a small store, and render the result with generated names as N.
#pragma once

#include <initializer_list>
#include <string>

#include "core/graph/graph_store.h"
#include "cypher/optimizer/optimize_plan.h"
#include "cypher/optimizer/rewrite/pass_sequence.h"
#include "cypher/planner/plan_render.h"
#include "plan_test_util.h"

namespace lumivale::cypher::testing {

// The plan of `query` after each named rule in turn, one bottom-up sweep per rule.
inline std::string after_rules(const std::string& query, std::initializer_list<const char*> rules,
                               const planner::LabelPropertySet& hints = {},
                               const core::GraphStore* graph = nullptr) {
  static const core::GraphStore kEmpty;
  const optimizer::RuleContext context{graph != nullptr ? *graph : kEmpty, hints};
  planner::LogicalPlan plan = plan_of(query, hints);
  for (const char* name : rules) {
    const optimizer::RuleFn rule = optimizer::rule_named(name);
    EXPECT_NE(rule, nullptr) << name;
    if (rule != nullptr) plan = optimizer::run_pass(std::move(plan), rule, context);
  }
  return normalize_names(planner::render_plan_tree(plan));
}

// The plan of `query` after the whole optimizer.
inline std::string optimized(const std::string& query, const planner::LabelPropertySet& hints = {},
                             const core::GraphStore* graph = nullptr) {
  static const core::GraphStore kEmpty;
  planner::LogicalPlan plan =
      optimizer::optimize_plan(plan_of(query, hints), graph != nullptr ? *graph : kEmpty, hints);
  return normalize_names(planner::render_plan_tree(plan));
}

}  // namespace lumivale::cypher::testing
