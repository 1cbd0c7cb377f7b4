// Under a DISTINCT projection that reads only the far end of a variable-length expansion, the
// expansion becomes DistinctExpand: the set of reachable end nodes rather than every path.
#pragma once

#include "cypher/ast/expr.h"
#include "cypher/ast/variable_analysis.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::cypher::optimizer {

// Adds the variables a projected expression reads, looking through property reads and into
// function arguments.
void projected_variables(const ast::Expr& expr, ast::NameSet& set);

// The step between groups B and C: rewrites the expansion below every DISTINCT Projection
// that qualifies.
planner::LogicalPlan introduce_distinct_expand(planner::LogicalPlan plan);

// Under an aggregation whose keys and items (and the Filters between) read neither the
// relationship list of the variable-length expansion below nor anything bound from it, marks the
// list unread: the expansion binds no list.
planner::LogicalPlan mark_unread_relationship_lists(planner::LogicalPlan node);

}  // namespace lumivale::cypher::optimizer
