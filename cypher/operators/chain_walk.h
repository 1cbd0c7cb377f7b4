// Aggregations over a chain of single steps with Filters comparing nodes the fold cannot count
// apart (two nodes with steps between them, an order across a step going either way), or with
// keys and aggregates reading several nodes of the chain: the paths walked one by one in the
// plain rows' order, each node's and relationship's tests asked once and kept, and each path
// standing for one row of the aggregation only as the class of values its items read. Nodes
// whose read values are alike (equal integers, strings, booleans or nulls) fall into one class
// per position; the paths of one tuple of classes go into the aggregation as one row weighing
// their number, in the order the first of them comes, so that the groups come in the plain rows'
// order and each shows its first row's keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "cypher/ast/expr.h"
#include "cypher/frame/frame_layout.h"
#include "cypher/frame/row.h"
#include "cypher/operators/folded_chain.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::cypher::operators {

// A chain for the walk: the folded chain's reading of the plan with the Filters it cannot count
// (each comparing two of its nodes) apart.
struct WalkedChain {
  FoldedChain chain;
  std::vector<const ast::Expr*> crossing;
};

// The chain under an aggregation's input for the walk, none for another shape or a plan that does
// not walk the chain from a node scan at its first position up to its last.
std::optional<WalkedChain> walked_chain_of(const planner::LogicalPlan& input);

// The aggregation's rows from the walk, none where the items read anything but the chain's
// nodes, an aggregate is another than count, sum, avg, min or max, a sum, an average, a least or
// a greatest value meets a float, or the paths come out more than the walk takes on (see
// chain_walk_most_steps): the plain rows then answer. `any_order`: the groups may come in any
// order (an ORDER BY puts them in its own, or there are none). Throws what a Filter or key throws
// on a node or path the walk asks about (the caller leaves such a statement to the plain rows).
std::optional<std::vector<frame::Row>> chain_walk_aggregation(const planner::EagerAggregation& plan,
                                                              const WalkedChain& walked,
                                                              const core::GraphAccess& graph,
                                                              const frame::FrameLayout& layout,
                                                              bool any_order = false);

// How many times this thread answered an aggregation by the walk, for tests telling which form
// answered.
std::uint64_t& chain_walk_runs();

// The most steps (a node reached over a relationship) the walk takes before it gives up, and
// from how many on it gives up early where the starts walked so far show the whole walk would
// take more; tests lower it.
std::uint64_t& chain_walk_most_steps();

// How many times this thread answered a walk's aggregation by counting the first node's paths
// per value at the nodes between it and the node two steps on its Filter compares it with (no
// path walked), for tests telling which form answered.
std::uint64_t& chain_walk_classes_counted();

// How many times this thread's walks stopped a step before the far end, each path standing for
// the last step's count at its node, for tests telling which form answered.
std::uint64_t& chain_walk_last_step_counted();

// From how many starts on the walk goes on the pool's workers (its tests, lists and values made
// first, then the starts walked in ranges); tests lower it.
std::size_t& chain_walk_pool_starts();

}  // namespace lumivale::cypher::operators
