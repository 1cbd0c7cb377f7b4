// The plan description of EXPLAIN and PROFILE: each plan node as a map of "operatorType", "args"
// and "children", rendered from the plan alone.
#pragma once

#include <cstddef>

#include "cypher/cypher_value.h"
#include "cypher/nesting_limit.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::cypher::executor {

// The description of the node and all of its inputs.
CypherValue describe_plan(const planner::LogicalPlan& plan);

// A description nests two levels per plan level (a node's map, its list of children) and two
// below the deepest node (its "args" map and a list in it). Every front end encodes values of
// kMaxNestingDepth levels, so plans described to a client are at most this high.
inline constexpr std::size_t kMaxDescribedPlanDepth = (kMaxNestingDepth - 2) / 2;

// The levels of lists and maps of describe_plan(plan), counted without building it.
std::size_t plan_description_depth(const planner::LogicalPlan& plan);

// Throws the Semantic error "query plan is too deep to describe (more than 499 levels)" when the
// description would pass kMaxNestingDepth levels; called when EXPLAIN or PROFILE is compiled,
// before anything runs.
void check_plan_describable(const planner::LogicalPlan& plan);

}  // namespace lumivale::cypher::executor
