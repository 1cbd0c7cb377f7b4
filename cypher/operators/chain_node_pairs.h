// Counts over a chain whose Filters compare two of its nodes in ways the folds cannot take as they
// stand: the nodes themselves compared across steps (n3 <> n1, n2 = n0), beside comparisons of a
// step's two nodes (n0.age < n1.age, over a step going either way too), which the folds read over
// the step's relationships (each way round it is walked, for a step going either way).
//
// Two nodes apart that must differ: the paths less those where they are one node, and for several
// such Filters, inclusion and exclusion over them (all paths, less those where one pair meets,
// plus those where two pairs meet, ...). The paths where nodes meet close a walk from the first of
// them back to it (over parallel relationships, a self-loop, a triangle): they are walked from
// there, each node's transitions listed once and sorted by the node they reach, the walk coming
// back looking its way up in them, every relationship of a path kept apart from the others where
// the plain steps keep them apart. Nodes that must be one node are counted that way alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "cypher/frame/frame_layout.h"
#include "cypher/frame/row.h"
#include "cypher/operators/chain_walk.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::operators {

// The aggregation's row, none where it does not fit: no grouping keys, every aggregate a count
// (of rows, or of an expression of one node of the chain), no OPTIONAL step, each Filter comparing
// nodes an order or an equality of one property of each of a step's two nodes, the two nodes of a
// step compared, or two nodes apart compared with `=` or `<>`; none too where the folds do not
// count the chain, a parallel chunk of the starts is placed, or the walks of meeting nodes pass
// chain_walk_most_steps(). Throws what a Filter or an item throws on a node or path it asks about
// (the caller leaves such a statement to the plain rows).
std::optional<std::vector<frame::Row>> node_pairs_aggregation(const planner::EagerAggregation& plan,
                                                              const WalkedChain& walked,
                                                              const core::GraphAccess& graph,
                                                              const frame::FrameLayout& layout);

// How many times this thread answered an aggregation this way, for tests telling which form
// answered.
std::uint64_t& node_pairs_runs();

// From how many roots on the walks of meeting nodes go on the pool's workers; tests lower it.
std::size_t& node_pairs_pool_roots();

}  // namespace lumivale::cypher::operators
