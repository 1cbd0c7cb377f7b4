// Folding of Filter predicates that literals alone decide: literal comparisons, NOT of a literal,
// AND and OR with a Boolean literal side. A Filter left with literal true disappears.
#pragma once

#include "cypher/ast/expr.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::cypher::optimizer {

// Folds `expr` as far as literals decide it; parts that do not fold are moved in unchanged.
ast::Expr fold_constant_expr(ast::Expr expr);

// A Filter gets its predicate folded, and is replaced by its input when that folds to true;
// every other node comes back unchanged.
planner::LogicalPlan fold_filter_predicate(planner::LogicalPlan node);

}  // namespace lumivale::cypher::optimizer
