// A single typed hop from an unlabelled scan of its own start node reads the relationships of
// those types directly (EdgeTypeScan), binding both ends.
#pragma once

#include "cypher/planner/logical_plan.h"

namespace lumivale::cypher::optimizer {

// Expand over AllNodesScan{from, no label}, single hop, typed, nothing excluded and `to` not
// `from` becomes EdgeTypeScan; anything else is unchanged.
planner::LogicalPlan expand_to_edge_type_scan(planner::LogicalPlan node);

}  // namespace lumivale::cypher::optimizer
