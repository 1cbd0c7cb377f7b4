// The lowering rows of the writing, MERGE, FOREACH, aggregation and relationship-type-scan plan
// nodes; build_operator asks here before giving up on a plan kind.
#pragma once

#include "cypher/operators/physical_operator.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::cypher::operators {

// The operator of `plan` when it is one of the kinds lowered here, else nullptr. Children are
// built with build_operator.
OperatorPtr build_write_operator(const planner::LogicalPlan& plan);

// WHERE false over an input that writes: every write of the input happens, no row leaves.
OperatorPtr build_draining_false_filter(const planner::LogicalPlan& input);

}  // namespace lumivale::cypher::operators
