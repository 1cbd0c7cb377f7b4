// Counts of two-step paths such as MATCH (a)-[:T]->(b)-[:U]->(c:L) RETURN count(*), ungrouped or
// grouped by one property of the end node, from per-middle-node counts of the first steps: the
// paths themselves are never built.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/function_ref.h"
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
//
// Where every node starts a path and every relationship is a step, each middle's share is its
// two list lengths multiplied: `second_lengths`, where given, is then told each node's length of
// the list the second step takes (and `told` set), for a caller wanting those too.
struct SecondLengths {
  core::FunctionRef<void(std::uint64_t node, std::uint64_t length)> tell;
  bool told = false;
};
std::optional<std::vector<frame::Row>> aggregate_two_hop_counts(
    const planner::EagerAggregation& plan, const core::GraphAccess& graph,
    const frame::FrameLayout& layout, SecondLengths* second_lengths = nullptr);

}  // namespace lumivale::cypher::operators
