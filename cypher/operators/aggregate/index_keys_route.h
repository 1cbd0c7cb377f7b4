// Aggregates over a node scan answered from a property index's keys without reading a node:
// count, sum, min, max and avg of the indexed property, grouped by nothing or by that property,
// optionally under one comparison of the property with a number. The index must hold every value
// of the property over the scanned nodes, all of them INTEGERs.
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

// The result rows, or none when the plan has another shape or the graph's index cannot answer
// exactly as the nodes would (then nothing was read beyond the index and the counts).
std::optional<std::vector<frame::Row>> index_keys_aggregation(const planner::EagerAggregation& plan,
                                                              const core::GraphAccess& graph,
                                                              const frame::FrameLayout& layout);

}  // namespace lumivale::cypher::operators
