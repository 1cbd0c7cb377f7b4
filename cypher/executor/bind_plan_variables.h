// Gives every variable a plan binds a slot of the plan's frame layout, inputs before the node's
// own names, with the binding kind of what binds it (node, relationship, created entity, path,
// score, relationship list, anything else).
#pragma once

#include "cypher/frame/frame_layout.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::cypher::executor {

// Adds the plan's variables to `layout`; names already present keep their slot. Never fails.
void bind_plan_variables(const planner::LogicalPlan& plan, frame::FrameLayout& layout);

}  // namespace lumivale::cypher::executor
