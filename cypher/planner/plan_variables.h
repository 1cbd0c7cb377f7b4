// What a plan subtree binds for the operators above it, and the text that names an expression
// when it becomes a column: shared by the planner's projections and the placement rules.
#pragma once

#include <cstddef>
#include <string>

#include "cypher/ast/variable_analysis.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::cypher::planner {

// Inserts the names `plan` makes available above it (an aggregation hides its input, a union
// reports its left side, an optional expansion its listed variables).
void bound_variables(const planner::LogicalPlan& plan, ast::NameSet& set);

// True when every name of `a` is in `b` (true for an empty `a`).
bool all_names_in(const ast::NameSet& a, const ast::NameSet& b);

// The expansions (one relationship step each) in `plan`, its inputs included.
std::size_t expansions_in(const planner::LogicalPlan& plan);

}  // namespace lumivale::cypher::planner
