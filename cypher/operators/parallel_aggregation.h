// The general grouped aggregation on every core: over a chain whose source is a node scan or an
// index range, and whose operators each turn one row into rows of their own, the source ids are
// cut into chunks that the data-parallel pool aggregates apart (each chunk its own operator tree
// over its ids, with a copy of the statement's context, through a MorselView). With grouping
// keys, a chunk first sends its rows (their keys and their aggregates' argument values) to the
// partition of their key's hash; where the first rows share keys enough, the chunk groups its
// rows itself instead. Each partition then groups the rows sent to it and merges the chunks' own
// groups, chunk by chunk in chunk order, which gives the groups, their order, the key values of
// each group's first row and every aggregate's value exactly as one thread adding the rows one by
// one would (the groups are ordered by the place of their first rows in the end); where a merged
// state cannot tell that (a FLOAT sum on both sides of a chunk boundary, say) the rows are
// aggregated one by one after all. The error is the earliest failing row's: by place, and within
// a row its keys' before its aggregates' in item order.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "cypher/frame/frame_layout.h"
#include "cypher/frame/row.h"
#include "cypher/operators/pipeline_par_plan.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::operators {

// Whether the aggregation's input is a chain chunks of its source ids can run apart: from the
// top down Filter, plain Projection, Unwind, the path and endpoint bindings, expansions (one hop
// or more, several in a row), a DistinctExpand that dedups per row and an OPTIONAL part
// (OptionalExpand) whose inner plan is such a chain over its seed row, down to a node scan, a
// ScanFilterProject without DISTINCT or LIMIT, or an index range; and the hops each source node
// brings (for the size threshold). Nothing that sees other rows (Sort, Limit, Skip, a DISTINCT
// projection, another aggregation, joins) and no writes.
struct AggregationSource {
  pipeline_par::PipelineSource scan;
  std::uint64_t depth = 0;
};
std::optional<AggregationSource> parallel_aggregation_source(const planner::LogicalPlan& input);

// The aggregation's rows computed in chunks on the pool, none where the ordinary rows should
// answer: the statement is not optimised, the view is not thread-shareable, the pool has one
// worker or is busy with other runs, the input is no such chain, the source holds fewer ids than
// the pipelines' thresholds (or its ids cannot be read: the ordinary scan raises the error), an
// item cannot be merged, or the partial states could not be merged exactly (an ungrouped FLOAT
// total stops the chunks as soon as one meets it). Throws the earliest failing chunk's error.
// With `row_bytes`, where the rows are finished on the pool, it gets each row's charge
// (eval::row_bytes) in their order, measured there; it is left empty otherwise.
std::optional<std::vector<frame::Row>> parallel_grouped_aggregation(
    const planner::EagerAggregation& plan, const core::GraphAccess& graph,
    const frame::FrameLayout& layout, std::vector<std::uint64_t>* row_bytes = nullptr);

// Whether the chunks should be tried before the per-node fold of the chain: an input of at most
// one hop per source node (whose rows are no more than the relationships the fold walks).
bool parallel_aggregation_goes_first(const planner::EagerAggregation& plan);

// The bytes of routed rows (see GroupedAggregation::route) the chunks of one aggregation may
// hold in all; past them each chunk groups its rows itself. Returns the budget it replaces.
std::uint64_t set_routed_rows_budget(std::uint64_t bytes);

// Aggregations the chunks answered (their rows or their error), and those that ran in chunks but
// went back to the rows, since the process began.
std::uint64_t parallel_aggregation_count();
std::uint64_t parallel_aggregation_fallback_count();

}  // namespace lumivale::cypher::operators
