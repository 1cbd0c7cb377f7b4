// Aggregates over a node scan answered from the stored property columns without building a row
// per node: count(*), count(n) and count, sum, min, max and avg of n's properties, grouped by
// nothing or by properties of n (groups in order of first appearance).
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

// The result rows, or none when the plan has another shape or a node holds a present value that
// is not an INTEGER under an aggregated or grouping key (the general aggregation then answers from
// the start; nothing here has pulled the input). The shape is decided before any node is read.
std::optional<std::vector<frame::Row>> node_scan_aggregation(const planner::EagerAggregation& plan,
                                                             const core::GraphAccess& graph,
                                                             const frame::FrameLayout& layout);

}  // namespace lumivale::cypher::operators
