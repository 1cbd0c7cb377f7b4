// The optimizer's entry point for every compile path: the planned plan in, the plan the
// executor lowers out.
#pragma once

#include "cypher/planner/logical_plan.h"
#include "cypher/planner/pattern_part_planner.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::optimizer {

// Runs the rewrite passes in their fixed order: the whole sequence for a plan that writes
// nothing, positions 1 to 10 on the read part of a plan that writes. Never fails; `graph` and
// `hints` are only read.
planner::LogicalPlan optimize_plan(planner::LogicalPlan plan, const core::GraphAccess& graph,
                                   const planner::LabelPropertySet& hints);

}  // namespace lumivale::cypher::optimizer
