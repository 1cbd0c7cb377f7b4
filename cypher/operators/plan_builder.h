// How the operators that build a plan's input themselves reach the lowering: build_operator hands
// itself in, so they and the lowering do not include each other.
#pragma once

#include "cypher/operators/physical_operator.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::cypher::operators {

// Builds the operator tree of a plan, as build_operator does; the plan must outlive the tree.
using PlanBuilder = OperatorPtr (*)(const planner::LogicalPlan& plan);

}  // namespace lumivale::cypher::operators
