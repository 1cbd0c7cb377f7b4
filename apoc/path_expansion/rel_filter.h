// Relationship-filter texts such as "KNOWS>|<LIKES|FOLLOWS": parsed once per call, then used to
// list the relationships of one node that the filter admits, each with the node at its other end.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/graph/adjacency.h"
#include "core/graph/records.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::apoc::paths {

// One entry of a parsed filter: a type (none: any type) and a direction (none: outgoing, then
// incoming, asked one after the other).
struct RelFilter {
  std::optional<std::string> type;
  std::optional<core::Direction> direction;
  friend bool operator==(const RelFilter&, const RelFilter&) = default;
};

// Pieces split at "|" and trimmed of Unicode white space, empty ones skipped. A trailing ">" is
// tested before a leading "<", so "<T>" is the outgoing type "<T"; a bare arrow is any type; the
// rest is not trimmed again ("T >" names the type "T "). Never fails.
std::vector<RelFilter> parse_rel_filter(std::string_view text);

// The filter's listings with their type names looked up once: one (direction, type) listing per
// entry with an arrow, two (outgoing, then incoming) per entry without; a type the graph does not
// know lists nothing.
struct RelListing {
  core::Direction direction = core::kOutgoing;
  std::optional<std::uint32_t> type_id;
  bool unknown_type = false;
};
std::vector<RelListing> prepare_rel_listings(const core::GraphAccess& graph,
                                             const std::vector<RelFilter>& filter);

// The relationships of `node` the filter admits, in the order the entries ask for them: the
// empty filter asks all outgoing, then all incoming (a self-loop is listed twice); overlapping
// entries repeat matches. A node the view cannot list counts as having none. Appends to `out`;
// each item carries the relationship's own ends and type and the node across from `node`.
void expand_by_rel_filter(const core::GraphAccess& graph, std::uint64_t node,
                          const std::vector<RelListing>& listings,
                          std::vector<core::AdjacentEdge>& out);

// The same for many nodes in one bulk read of the view (which looks ahead along the list): the
// relationships of nodes[i] end at ends[i] of `out` (ends gets one entry per node).
void expand_many_by_rel_filter(const core::GraphAccess& graph,
                               std::span<const std::uint64_t> nodes,
                               const std::vector<RelListing>& listings,
                               std::vector<core::AdjacentEdge>& out,
                               std::vector<std::size_t>& ends);

// The same from the parsed filter, as (relationship, neighbour) pairs.
std::vector<std::pair<std::uint64_t, std::uint64_t>> expand_by_rel_filter(
    const core::GraphAccess& graph, std::uint64_t node, const std::vector<RelFilter>& filter);

}  // namespace lumivale::apoc::paths
