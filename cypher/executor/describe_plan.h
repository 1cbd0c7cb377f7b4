// The plan description of EXPLAIN and PROFILE: each plan node as a map of "operatorType", "args"
// and "children", rendered from the plan alone.
#pragma once

#include "cypher/cypher_value.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::cypher::executor {

// The description of the node and all of its inputs.
CypherValue describe_plan(const planner::LogicalPlan& plan);

}  // namespace lumivale::cypher::executor
