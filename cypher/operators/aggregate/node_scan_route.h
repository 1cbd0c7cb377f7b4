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

// The result rows, or none when the plan has another shape (decided before any node is read;
// nothing here pulls the input). Integer properties are folded from the stored columns, without
// grouping keys in chunks on the worker pool unless `parallel` is off; a present value of another
// kind sends the whole aggregation back to the first node, to be answered from the values.
std::optional<std::vector<frame::Row>> node_scan_aggregation(const planner::EagerAggregation& plan,
                                                             const core::GraphAccess& graph,
                                                             const frame::FrameLayout& layout,
                                                             bool parallel = true);

}  // namespace lumivale::cypher::operators
