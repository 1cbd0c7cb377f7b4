// Gives every variable a plan binds a slot of a frame layout, inputs before the node's own names,
// with the binding kind of what binds it (node, relationship, created entity, path, score,
// relationship list, anything else). Subquery bodies extend their outer row's layout with it.
#pragma once

#include <functional>

#include "cypher/frame/frame_layout.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::cypher::operators {

// Called for every node after its own names are bound (the statement adds SHOW columns).
using PlanLayoutExtra = std::function<void(const planner::LogicalPlan&, frame::FrameLayout&)>;

// Adds the plan's variables to `layout`; names already present keep their slot. Never fails.
void bind_plan_layout(const planner::LogicalPlan& plan, frame::FrameLayout& layout,
                      const PlanLayoutExtra& extra = {});

}  // namespace lumivale::cypher::operators
