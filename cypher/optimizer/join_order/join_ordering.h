// Cost-based ordering of Cartesian products: a block (a product, or Filters stacked on one) is
// taken apart into leaves and predicates and rebuilt as the cheapest tree the cost model finds,
// every predicate directly above the lowest subtree that binds what it reads.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "cypher/ast/expr.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::optimizer {

// Up to this many leaves and predicates the search is exhaustive; beyond, greedy left-deep.
inline constexpr std::size_t kMaxExhaustiveLeaves = 8;
inline constexpr std::size_t kMaxExhaustivePredicates = 64;

// True when a CartesianProduct occurs anywhere in the plan.
bool plan_contains_cartesian_product(const planner::LogicalPlan& plan);

// Appends copies of the block's leaves (left to right) and predicates (innermost first);
// true when a CartesianProduct was found in `plan`.
bool collect_join_inputs(const planner::LogicalPlan& plan, std::vector<planner::LogicalPlan>& leaves,
                         std::vector<ast::Expr>& predicates);

// Reorders one block; a block without a product or with fewer than two leaves comes back as is.
planner::LogicalPlan order_joins(planner::LogicalPlan block, const core::GraphAccess& graph);

// Hands every product block reachable through the walked kinds to order_joins.
planner::LogicalPlan order_cartesian_products(planner::LogicalPlan plan,
                                              const core::GraphAccess& graph);

// The optimizer step between groups A and B: orders products when the plan holds any.
planner::LogicalPlan join_ordering_step(planner::LogicalPlan plan, const core::GraphAccess& graph);

}  // namespace lumivale::cypher::optimizer
