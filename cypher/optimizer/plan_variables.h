// What a plan subtree binds for the operators above it, and the text that names an expression
// when it becomes a column: shared by the planner's projections and the placement rules.
#pragma once

#include <string>

#include "cypher/optimizer/rewrite.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::cypher::optimizer {

// Inserts the names `plan` makes available above it (an aggregation hides its input, a union
// reports its left side, an optional expansion its listed variables).
void bound_variables(const planner::LogicalPlan& plan, NameSet& set);

// True when every name of `a` is in `b` (true for an empty `a`).
bool all_names_in(const NameSet& a, const NameSet& b);

// The column text of an expression: count(*), sum(DISTINCT n.x), a.x + 1, "Jo" for a string;
// the debug rendering for the kinds without a short form.
std::string expr_display_name(const ast::Expr& expr);

}  // namespace lumivale::cypher::optimizer
