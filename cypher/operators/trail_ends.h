// The end nodes of the paths of a fixed length from one start node whose relationships all differ,
// found without listing the paths: breadth-first levels of nodes (each node expanded once per
// level), one remembered way into each node, and a search back through the levels for an end
// whose remembered way repeats a relationship.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/graph/graph_access.h"
#include "core/graph/id_map.h"
#include "core/graph/records.h"

namespace lumivale::cypher::operators {

class TrailEnds {
 public:
  // `types` without repeats (empty: every type); hops at least 1.
  TrailEnds(core::Direction direction, std::vector<std::string> types, std::uint32_t hops);

  // The nodes that some path of exactly `hops` relationships from `start`, none of them twice,
  // ends at; ascending ids. The list lives until the next call. Checks the query's deadline; graph
  // errors pass through.
  const std::vector<std::uint64_t>& ends(const core::GraphAccess& graph, std::uint64_t start);

 private:
  // One node of a level and the way it was first reached (or later reached without a repeat).
  struct Entry {
    std::uint64_t node = 0;
    std::uint64_t rel = 0;     // the last relationship of the way
    std::uint32_t parent = 0;  // its place in the level before
    bool trail = true;         // no relationship of the way repeats
  };

  void clear();
  std::uint32_t place(std::size_t level, std::uint64_t node) const;
  // Whether the way into levels_[level][at] uses `rel`.
  bool way_uses(std::size_t level, std::uint32_t at, std::uint64_t rel) const;
  void steps(const core::GraphAccess& graph, std::uint64_t node, core::Direction dir,
             std::vector<core::AdjacentEdge>& out);
  // Whether a path from the start reaches `node` at `level` without using `used` or repeating.
  bool reaches_back(const core::GraphAccess& graph, std::size_t level, std::uint64_t node);

  core::Direction direction_;
  core::Direction back_;
  std::vector<std::string> types_;
  std::vector<std::optional<std::uint32_t>> type_ids_;
  std::uint32_t hops_;
  std::uint64_t start_ = 0;
  std::vector<std::vector<Entry>> levels_;  // levels_[0] holds the start alone
  // Per level: node id to place + 1. Hashed, not indexed by id: a short search from a small
  // neighbourhood must not pay for an array as large as the graph.
  std::vector<core::IdMap<std::uint32_t>> places_;
  std::vector<std::vector<core::AdjacentEdge>> pending_;  // one buffer per level of the search
  std::vector<std::uint64_t> used_;                       // the search's relationships so far
  std::vector<std::uint64_t> ends_;
  std::uint64_t work_ = 0;
};

}  // namespace lumivale::cypher::operators
