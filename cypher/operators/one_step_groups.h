// Aggregations over a folded chain of one step grouped by properties of one of its two nodes:
// each node of the keys' end takes its step's other ends (the relationships and ends its Filters
// admit) as one list, and the node groups fold those lists into their aggregates straight from
// the nodes' and ends' values, read once per node, never a row per relationship. The groups come
// in the order the plain rows first meet them.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "cypher/frame/frame_layout.h"
#include "cypher/frame/row.h"
#include "cypher/operators/folded_chain.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::operators {

// Whether the shape allows one_step_group_aggregation: a chain of one step over a scan (no seek),
// no OPTIONAL step, no order across a step going either way, grouping keys reading one of the two
// nodes and nothing else, and every aggregate a count, sum, avg, min or max (DISTINCT or not)
// whose argument reads one of the two nodes at most, one of them the other node.
bool one_step_groups_apply(const planner::EagerAggregation& plan, const FoldedChain& chain);

// The aggregation's rows in the order of their groups' first plain rows (with `any_order`, in
// any order: an ORDER BY of every key follows), with the values the plain rows give. None where
// the shape is not one_step_groups_apply's; where the plan scans the relationships without
// `any_order` (their order is not a walk's from either end); where the scan's ids come from a
// parallel pipeline's chunk; where the keys of many nodes do not look like a group per node,
// each an INTEGER, a node or null (a few large groups, or strings, fold sooner as the general
// rows); where a value is of a kind only the general aggregation handles (a FLOAT or a
// non-INTEGER summed, averaged or compared); or where a Filter, key or argument raises (the
// plain rows then answer, raising it where they meet it). Throws what ends the statement, and
// "long overflow" where the plain rows do.
std::optional<std::vector<frame::Row>> one_step_group_aggregation(
    const planner::EagerAggregation& plan, const FoldedChain& chain, const core::GraphAccess& graph,
    const frame::FrameLayout& layout, bool any_order = false);

// From this many nodes on, a position's nodes are walked on the pool's workers, a chunk each;
// tests lower it.
std::size_t& one_step_groups_parallel_nodes();

// Which end the step's relationships are listed from: the keys' nodes, the other end's (each
// relationship then handed to its keyed node), or whichever a sample of both ends' Filters and
// degrees shows walks fewer relationships. Tests force one end.
enum class OneStepWalk : std::uint8_t { Cheaper, FromKeys, FromOthers };
OneStepWalk& one_step_groups_walk();

// How many times this thread listed the ends from the other end, for tests telling which did.
std::uint64_t& one_step_group_other_end_runs();

// Whether the aggregations take this form at all; tests of the routes it goes before turn it off
// to reach them.
bool& one_step_groups_allowed();

// How many times this thread answered an aggregation so, for tests telling which form answered.
std::uint64_t& one_step_group_runs();

}  // namespace lumivale::cypher::operators
