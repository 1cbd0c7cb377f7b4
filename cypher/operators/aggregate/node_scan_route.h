// Aggregates over a node scan answered from the stored property columns without building a row
// per node: count(*), count(n) and count, sum, min, max and avg of n's properties, grouped by
// nothing or by properties of n (groups in order of first appearance).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "cypher/frame/frame_layout.h"
#include "cypher/operators/counted_met.h"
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

// The general path's batched form of an aggregation with the same items over Filters on a node
// scan or an index range scan: the source's ids, the filters evaluated over them one reused row
// at a time, the passing nodes aggregated as above. Groups, values and errors are those of the
// rows; none for another shape, and none (having read nothing a retry would miss) when a filter
// raises an error, which the rows then raise where they meet it.
std::optional<std::vector<frame::Row>> filtered_node_scan_aggregation(
    const planner::EagerAggregation& plan, const core::GraphAccess& graph,
    const frame::FrameLayout& layout);

// The same items over the nodes of `variable` each standing for `weights` equal rows (a counted
// expansion's end nodes), grouped by at most one property, in the nodes' order; none for another
// shape or when a value read is not an INTEGER (the weighted rows then answer: nothing here has
// raised an error). Given `order_matters`, the nodes come in another order than the rows: the
// groups are put in the order of `met` (where each node is first met; empty when the order of
// groups does not matter), and an average whose floating total could differ in another order
// gives none with `*order_matters` set (the nodes in the rows' order then answer).
std::optional<std::vector<frame::Row>> weighted_nodes_aggregation(
    const planner::EagerAggregation& plan, std::string_view variable,
    std::span<const std::uint64_t> nodes, std::span<const std::uint64_t> weights,
    const core::GraphAccess& graph, const frame::FrameLayout& layout,
    std::span<const CountedMet> met = {}, bool* order_matters = nullptr);

// The same items grouped by any keys reading only `variable` (computed keys, several
// properties): the keys evaluated node by node over the batch, their integer reads read ahead
// with the aggregates' columns; the groups' key values those of their node met first. None for
// another shape, a value read that is not an INTEGER, or a key raising an error (the weighted
// rows then answer, raising it where the plain steps meet it); `met` and `order_matters` as
// above, and with `met` empty and `order_matters` given, a group whose nodes' key values are not
// alike (1 beside 1.0) sets `*order_matters` too: the groups come in the nodes' order, which
// node's values each shows then does not depend on it.
std::optional<std::vector<frame::Row>> weighted_keys_aggregation(
    const planner::EagerAggregation& plan, std::string_view variable,
    std::span<const std::uint64_t> nodes, std::span<const std::uint64_t> weights,
    const core::GraphAccess& graph, const frame::FrameLayout& layout,
    std::span<const CountedMet> met = {}, bool* order_matters = nullptr);

// Whether weighted_nodes_aggregation or weighted_keys_aggregation takes the plan's items over
// `variable`, the values read aside.
bool weighted_items(const planner::EagerAggregation& plan, std::string_view variable);

// Whether weighted_nodes_aggregation takes the items over `variable` without grouping keys.
bool ungrouped_column_items(const planner::EagerAggregation& plan, std::string_view variable);

// How many times this thread's general path answered an aggregation this way, for tests telling
// which form answered.
std::uint64_t& batched_scan_aggregation_runs();

}  // namespace lumivale::cypher::operators
