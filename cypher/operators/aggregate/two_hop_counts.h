// Counts of two-step paths such as MATCH (a)-[:T]->(b)-[:U]->(c:L) RETURN count(*), ungrouped or
// grouped by one property of the end node, from per-middle-node counts of the first steps: the
// paths themselves are never built.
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
// the plan has another shape, decided from the plan and the layout before the input is pulled.
// The shape: one step over another, no variable-length range, nothing below binding the steps'
// relationships, middle or end node; above them only label tests of the end node; every item a
// count of rows or of a pattern variable; no grouping key or one property of the end node.
std::optional<std::vector<frame::Row>> aggregate_two_hop_counts(
    const planner::EagerAggregation& plan, const core::GraphAccess& graph,
    const frame::FrameLayout& layout);

}  // namespace lumivale::cypher::operators
