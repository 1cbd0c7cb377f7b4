// Aggregates over one relationship step answered without building a row per relationship: for
// each input row the start node's relationships are walked and each one the step and its WHERE
// keep updates the group's running values in place (counts, sums, averages, minima, maxima,
// collections and sums/minima/maxima combined by + - * /).
#pragma once

#include <optional>
#include <vector>

#include "cypher/frame/frame_layout.h"
#include "cypher/frame/row.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::operators {

// The result rows, the same values, kinds and order as the general aggregation gives; none when
// the plan or an item has another shape, decided from the plan and the layout before the input is
// pulled. Throws what the general aggregation would throw for the same input.
std::optional<std::vector<frame::Row>> aggregate_expand(const planner::EagerAggregation& plan,
                                                        const core::GraphAccess& graph,
                                                        const frame::FrameLayout& layout);

}  // namespace lumivale::cypher::operators
