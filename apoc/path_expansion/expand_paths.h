// The path expander: from one start node, walk the graph under a relationship filter and a label
// filter between a minimum and a maximum number of relationships, depth-first with relationships
// unique per path (mode "expand") or breadth-first with each node reached once (any other mode).
// The walk stops quietly at the statement deadline with the paths found so far.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "cypher/cypher_value.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::apoc::paths {

using cypher::CypherValue;
using cypher::EdgeRefValue;

// One found path: NodeRefs from the start node on, and one EdgeRef per step carrying the
// relationship's own source and target (a step walked against the direction keeps them).
struct ExpandedPath {
  std::vector<CypherValue> nodes;
  std::vector<CypherValue> relationships;
};

// The paths of one walk, kept as a tree of steps so that a path is only built when asked for.
class ExpandedPaths {
 public:
  struct Step {
    std::uint64_t node = 0;
    EdgeRefValue edge;               // the step's relationship; unused for the start
    std::uint32_t parent = kNoStep;  // the step before this one
    std::uint32_t length = 0;        // relationships from the start
  };
  static constexpr std::uint32_t kNoStep = std::numeric_limits<std::uint32_t>::max();

  std::size_t size() const { return found_.size(); }
  bool empty() const { return found_.empty(); }
  // The last node of path `i`.
  std::uint64_t end_node(std::size_t i) const { return steps_[found_[i]].node; }
  ExpandedPath path(std::size_t i) const;
  // Path `i` as a Path value of references.
  CypherValue path_value(std::size_t i) const;

  // Building, for the expander.
  std::uint32_t add_step(const Step& step);
  const Step& step(std::uint32_t index) const { return steps_[index]; }
  void add_found(std::uint32_t step);
  std::uint32_t steps_count() const { return static_cast<std::uint32_t>(steps_.size()); }

 private:
  std::vector<Step> steps_;
  std::vector<std::uint32_t> found_;
};

inline constexpr std::uint64_t kNoMaximumLevel = std::numeric_limits<std::uint64_t>::max();

// `minimum` compares signed, `maximum` unsigned (a negative maximum passed through is no bound).
// The start node is never tested against the label filter and need not exist. Never fails; the
// memory limit is tested every 4,096 expanded entries (that one throws).
ExpandedPaths expand_paths(const core::GraphAccess& graph, std::uint64_t start,
                           std::string_view rel_filter, std::string_view label_filter,
                           std::int64_t minimum, std::uint64_t maximum, std::string_view mode);

}  // namespace lumivale::apoc::paths
