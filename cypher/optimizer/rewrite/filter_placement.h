// Filters moved as close to the scans as the variables they read allow: split at AND, pushed
// below expansions and into one side of a Cartesian product, then merged back where adjacent.
#pragma once

#include "cypher/planner/logical_plan.h"

namespace lumivale::cypher::optimizer {

// A Filter on a conjunction becomes a chain of one-conjunct Filters, the first innermost.
planner::LogicalPlan split_filter_conjunctions(planner::LogicalPlan node);

// A Filter moves below an expansion whose input binds all it reads, or into the side of a
// CartesianProduct that does (left tried first), past the Filters between it and either, and
// keeps moving from there.
planner::LogicalPlan push_down_filter(planner::LogicalPlan node);

// A Filter over a Filter becomes one Filter on (inner AND outer).
planner::LogicalPlan merge_filters(planner::LogicalPlan node);

}  // namespace lumivale::cypher::optimizer
