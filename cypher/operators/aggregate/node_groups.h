// Weighted rows that each bind one node (a counted walk's ends, a folded chain's nodes), grouped
// by keys reading only that node: every node's keys and aggregate arguments read once (plain
// properties in batches by key id), its group found once by its key's bytes, and the aggregates
// updated with the node's weight directly, without a row per node or the general aggregation's
// states. The groups and their values are those the general aggregation gives over the same
// rows in the same order.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/ast/query.h"
#include "cypher/frame/frame_layout.h"
#include "cypher/frame/row.h"
#include "cypher/operators/counted_met.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::operators {

// Whether node_groups_aggregation takes these items over rows binding only `variable`: keys and
// aggregate arguments reading nothing else, every aggregate a plain call of count, sum, avg, min
// or max (DISTINCT or not) or collect(DISTINCT ...).
bool node_groups_items(const std::vector<ast::ProjectionItem>& keys,
                       const std::vector<ast::ProjectionItem>& aggregates,
                       std::string_view variable);

// What node_groups_aggregation may hand back besides the rows.
struct NodeGroupsOut {
  // Per group, the bytes of its key (as grouping_values gives them), where asked for.
  std::vector<std::string>* group_keys = nullptr;
};

// Where each node's rows bind one more node, an end of it (an OPTIONAL step's): the end's name
// and the ends of a node's rows, in their order (none: one row whose end is null). Aggregate
// arguments may read the end instead of the node.
struct NodeEnds {
  std::string_view variable;
  std::function<std::span<const std::uint64_t>(std::uint64_t)> of;
  // Whether `of` may be called from several threads at once, each span it gives staying valid
  // until the aggregation returns: the ends are then folded on the pool's workers.
  bool concurrent = false;
};

// The aggregation of one row per node of `nodes` binding `variable` to it, standing for
// `weights` equal rows, in the order of `met` (empty: in the nodes' order); given `ends`, one
// such row per end of the node instead. The rows in the order
// of their groups' first rows, as the general aggregation makes them; none (having raised
// nothing) where an item is of another form, a value is of a kind handled only there (a FLOAT or
// another kind than INTEGER summed, averaged or compared, a value of a kind without a short key
// collected), or evaluating a key or an argument raises an error: the caller's rows then answer,
// raising it where they meet it. Throws "long overflow" where the general aggregation does (an
// INTEGER sum leaving 64 bits), and what ends the statement.
std::optional<std::vector<frame::Row>> node_groups_aggregation(
    const std::vector<ast::ProjectionItem>& keys,
    const std::vector<ast::ProjectionItem>& aggregates, std::string_view variable,
    std::span<const std::uint64_t> nodes, std::span<const std::uint64_t> weights,
    const core::GraphAccess& graph, const frame::FrameLayout& layout,
    std::span<const CountedMet> met = {}, NodeGroupsOut out = {}, const NodeEnds* ends = nullptr);

// The group of each node of `nodes` (binding `variable`) by its keys (which read only it): the
// index of their bytes (as grouping_values gives them) in `group_keys`, kNoNodeGroup where none
// is equal. Throws what evaluating a key throws, at the first node (in order) raising it.
inline constexpr std::uint32_t kNoNodeGroup = ~std::uint32_t{0};
std::vector<std::uint32_t> node_groups_of(const std::vector<ast::ProjectionItem>& keys,
                                          std::string_view variable,
                                          std::span<const std::uint64_t> nodes,
                                          std::span<const std::string> group_keys,
                                          const core::GraphAccess& graph,
                                          const frame::FrameLayout& layout);

// From this many rows on, the groups' aggregates are folded on the pool's workers, a run of groups
// each (for at least 1/256 as many groups; an eighth as many nodes or groups list the ends and
// make the rows there); tests lower it.
std::size_t& node_groups_parallel_rows();

// How many times this thread answered an aggregation so, for tests telling which form answered.
std::uint64_t& node_groups_runs();

}  // namespace lumivale::cypher::operators
