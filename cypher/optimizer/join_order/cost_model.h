// The optimizer's cost model: estimated rows of a plan node, the fraction of rows a predicate
// lets through, and a (rows, cost) pair for a whole plan, all from the graph's counts and
// statistics. Pure: nothing is cached between calls.
#pragma once

#include "cypher/ast/expr.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::optimizer {

struct CostEstimate {
  double rows = 0.0;
  double cost = 0.0;
};

// Every figure of one node: its row estimate (`est`) and the (rows, cost) pair, which differ for
// a few kinds (a DISTINCT projection lowers `est` only).
struct PlanFigures {
  double est = 0.0;
  double rows = 0.0;
  double cost = 0.0;
};

PlanFigures plan_figures(const planner::LogicalPlan& plan, const core::GraphAccess& graph);
// The figures of a CartesianProduct and of a Filter from those of their inputs, exactly as the
// walk computes them; lets join ordering cost candidates before building them.
PlanFigures product_figures(const PlanFigures& left, const PlanFigures& right);
PlanFigures filter_figures(const PlanFigures& input, const ast::Expr& predicate);

// Estimated rows the node produces; walks its subtree.
double estimate_rows(const planner::LogicalPlan& plan, const core::GraphAccess& graph);

// Estimated fraction of rows `predicate` keeps, from its shape alone.
double predicate_selectivity(const ast::Expr& predicate);

// Rows and abstract work of the whole plan. One walk: every node's row estimate is computed
// once and shared with its parent, giving the same figures as estimating each node afresh.
CostEstimate estimate_cost(const planner::LogicalPlan& plan, const core::GraphAccess& graph);

}  // namespace lumivale::cypher::optimizer
