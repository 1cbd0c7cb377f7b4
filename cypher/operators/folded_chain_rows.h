// What the aggregation over a folded chain hands from one step to the next: the parts its items
// split into (by the node each reads), the groups of the keys' node where another node is
// aggregated, and what the fold of each part reads. Private to folded_chain.cpp and
// folded_chain_rows.cpp.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/graph/graph_access.h"
#include "cypher/eval/statement_memory.h"
#include "cypher/frame/frame_layout.h"
#include "cypher/frame/row.h"
#include "cypher/operators/folded_chain.h"
#include "cypher/operators/folded_chain_counts.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::cypher::operators::folded {

// What a part of the items reads: one position of the chain (kNoPosition: nothing), and whether
// the OPTIONAL step's end there.
struct Focus {
  std::size_t at = kNoPosition;
  bool pendant = false;
  bool operator==(const Focus&) const = default;
};

// The aggregates counted over the nodes of one focus (their places in the plan's aggregations).
struct Part {
  Focus focus;
  std::vector<std::size_t> items;
};

// The items split by what they read.
struct ItemParts {
  std::vector<Part> parts;
  // Per aggregate: a plain count of a node the chain binds, a count of the rows.
  std::vector<bool> counts_rows;
  // Grouped by another node than the aggregates read: the keys' node.
  std::optional<Focus> keys_focus;
};

// A group of the keys' nodes.
struct Group {
  std::uint64_t first;                 // its node of the least id, bound on its rows for the keys
  std::vector<std::uint64_t> members;  // its nodes in id order
  std::string key;
};

// Grouped by another node than the aggregates read: the groups of the keys' nodes, each counted
// on its own with the keys' position admitting only its nodes.
struct KeyGroups {
  std::vector<Group> groups;
  // A part over the keys' own node takes the groups from the exact counts, in their order; else
  // they come from the nodes the level tables reach (a group whose paths all take a relationship
  // twice gets no rows and is dropped after).
  bool exact = false;
  // The exact counts at the keys' position, kept for the part reading that position.
  std::vector<std::uint64_t> listed_nodes, listed_weights;
  // The nodes of the group being counted (one table, marked and cleared per group).
  std::vector<std::uint8_t> only;
  std::unordered_map<std::uint64_t, std::uint32_t> group_of_node;
  std::size_t runs = 1;     // the groups counted apart (one run without keys_focus)
  std::vector<bool> alive;  // per group: it has rows
  // Whether the parts of sums over their paths (see sums_over_paths) are counted by weighing
  // their position's nodes, for every group at once, in place of a count per group.
  bool weighed = false;
  // For those: the paths through each node of the keys' position (nodes in id order), counted
  // once for every such part (or by the part over the keys' own node).
  bool paths_counted = false;
  std::vector<std::uint64_t> path_nodes, paths;
};

// What the fold of every part reads and where it counts.
struct FoldInput {
  const planner::EagerAggregation& plan;
  const FoldedChain& chain;
  const core::GraphAccess& graph;
  const frame::FrameLayout& layout;
  ChainCounts& counts;
  eval::MemoryCharge& held;
  std::uint64_t node_limit;
  const ItemParts& read;
  KeyGroups& keyed;
  std::vector<std::string>* group_keys;
  // Lists of nodes and their weights, reused part after part.
  std::vector<std::uint64_t>& nodes;
  std::vector<std::uint64_t>& weights;
  // A parallel chunk's ids restricting the scanned position, as a table over the node ids and
  // as given (none without a chunk), for counts made apart from `counts`.
  const std::vector<std::uint8_t>* chunk = nullptr;
  const std::vector<std::uint64_t>* chunk_ids = nullptr;
  // Per position, per node: reached by the level tables keeping no relationship apart (made
  // once, for the parts showing only which nodes have paths).
  std::vector<std::uint8_t>* loose_reach = nullptr;
};

// Whether the part's items are each a sum over the paths of a value its node gives (count(*),
// count, sum and avg, none DISTINCT) and read a node of the chain (not the OPTIONAL step's end):
// counts weighing each node by its value answer them, however many the groups.
bool sums_over_paths(const planner::EagerAggregation& plan, const ItemParts& read,
                     const Part& part);

// The rows of such a part, grouped by another node (keys_focus): the paths through each node of
// the keys' position counted once plainly and once weighing the part's nodes for each value its
// items sum, each group's totals the sums over its nodes. Decides the groups with rows
// (in.keyed.alive). None where a sum or average meets a value other than an integer (a float
// would make the total depend on the rows' order), or a group's total could leave the range the
// plain rows keep exactly (they raise on an integer overflow): the plain rows then answer.
std::optional<std::vector<frame::Row>> weighed_part_rows(const FoldInput& in, std::size_t at);

// The row of such a part without grouping keys (none reading the OPTIONAL step's end): the paths
// through each of its nodes counted once, each node's values read on the pool's workers and
// summed weighing its paths. None where a sum or average meets a value other than an integer or
// a total could leave the range the plain rows keep exactly: the part is then folded as others.
std::optional<std::vector<frame::Row>> ungrouped_part_rows(const FoldInput& in, std::size_t at);

// Folds the items of part `at` (`far`: its counts for every group at once where the groups are
// of the far end and counted together) into `out`: the first part's rows are the rows, a later
// part's aggregates go into the same rows. False when a sum, an average, a least or a greatest
// value meets a float: the plain rows then answer.
bool fold_part(const FoldInput& in, std::size_t at, std::optional<ChainCounts::GroupLists>& far,
               std::vector<frame::Row>& out, bool first);

}  // namespace lumivale::cypher::operators::folded
