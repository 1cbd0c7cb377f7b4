// Aggregations over a folded chain grouped by one of its nodes, with an aggregate reading another
// node of the chain: each group's start nodes walked on their own (the groups split among the
// pool's workers), keeping per group the set of nodes reached at each
// position an aggregate reads and the number of paths through each, never a row per path. A
// DISTINCT aggregate alone stops walking from a node once a path through it is found. An OPTIONAL
// step hanging off a node of the chain makes each path through it as many rows as it has matches
// there (at least one), its ends listed from the nodes it hangs off where an aggregate reads them.
// Keys reading two nodes of the chain (one an end) group by the end's keys, each group split by
// the second node's keys at the nodes it reaches there, the other positions read kept in pairs
// with that node; counts, sums and averages of a far end so keyed take each node's steps there
// folded once per class of the keys' values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cypher/frame/frame_layout.h"
#include "cypher/frame/row.h"
#include "cypher/operators/folded_chain.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::cypher::operators {

// Whether the plan's shape allows folded_group_aggregation: two steps or more (or one and an
// OPTIONAL step), grouping keys reading only one node of the chain (a middle one walked both ways:
// each start's paths to one end listed, and joined to each path walked to the other end that
// takes none of their relationships) or two, one of them an end (no item reading the OPTIONAL
// step's end then), every item reading at most one node of the chain (or the
// OPTIONAL step's end) over aggregates each DISTINCT or a count, sum, min
// or max (or an average standing alone as an item), and one of them reading another node than the
// keys (those reading only the keys' node are counted for every group at once by
// folded_chain_aggregation). Where the plan does not scan (or seek) the keys' end and walk the
// chain from it in order, no collection nor expression over aggregates but counts: the walk meets
// the paths in another order.
bool folded_groups_apply(const planner::EagerAggregation& plan, const FoldedChain& chain);

// Whether the walk goes before folded_chain_aggregation, which counts the chain once per group
// for such items (never over one step; keyed by a middle node, only for items reading which nodes
// at most two steps away are reached, the far halves at most two steps long): over at most two
// steps (longer chains' paths outnumber the counts' levels) that the plan walks from the keys' end
// (from another node, the plan's start bounds the counts).
bool folded_groups_first(const planner::EagerAggregation& plan, const FoldedChain& chain);

// The aggregation's rows, with the values the plain rows give (each group's reached nodes fed to
// its aggregates in the order the plain steps first meet them, each weighing its paths in a plain
// count, sum or average); none where folded_groups_apply does not hold, or where a float meets a
// plain sum or average (or any aggregate but a count fed in another order than the plain rows'),
// an integer total passes 64 bits or an average's might not add exactly as floats. Where the plan
// walks the chain from the keys' end, the groups come in the order the plain rows first meet them;
// otherwise, given `group_keys`, the bytes of each group's key (see grouping_values) go there for
// the caller to order them (keys reading two nodes: the groups placed by their least path among
// the plain rows, `group_keys` left empty, where the plan walks the chain in single steps). Throws
// what a Filter or key throws on a node the walk asks about (the caller leaves such a statement to
// the plain rows).
std::optional<std::vector<frame::Row>> folded_group_aggregation(
    const planner::EagerAggregation& plan, const FoldedChain& chain, const core::GraphAccess& graph,
    const frame::FrameLayout& layout, std::vector<std::string>* group_keys = nullptr);

// How many times this thread answered an aggregation by walking each group's starts, for tests
// telling which form answered (folded_chain_runs counts these too).
std::uint64_t& folded_group_runs();

// How many times this thread put an aggregation's starts into their groups on the pool, for tests
// telling which way the groups were made.
std::uint64_t& folded_group_pooled_starts();

// How many times this thread's walks took a node's ends to the far end at once as bits (a node
// with many of them, where only which are reached matters), for tests telling the merge ran.
std::uint64_t& folded_group_merged_ends();

// The room the walks' steps listed once for every group may take together short of the far end
// (past it, a node's steps there are listed for each group again): tests set it low.
std::int64_t& folded_group_shared_steps_room();

// Short of the far end, a node's steps are listed once for every group only where the next
// position admits at most this many percent of them (else each group lists them on its own):
// tests set 100 to keep every such list, 0 to keep only those admitting none.
std::size_t& folded_group_shared_steps_percent();

// How many times this thread's walks took a node's steps from the lists made once for every
// group, for tests telling those lists were read.
std::uint64_t& folded_group_shared_steps();

}  // namespace lumivale::cypher::operators
