// The lowering rows of the writing, MERGE, FOREACH, aggregation and relationship-type-scan plan
// nodes; build_operator asks here before giving up on a plan kind.
#pragma once

#include "cypher/operators/physical_operator.h"
#include "cypher/operators/plan_builder.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::cypher::operators {

// The operator of `plan` when it is one of the kinds lowered here, else nullptr. Children are
// built with `build` (build_operator).
OperatorPtr build_write_operator(const planner::LogicalPlan& plan, PlanBuilder build);

// WHERE false over an input that writes: every write of the input happens, no row leaves. The
// input is built with `build` (build_operator) on the first pull.
OperatorPtr build_draining_false_filter(const planner::LogicalPlan& input, PlanBuilder build);

}  // namespace lumivale::cypher::operators
