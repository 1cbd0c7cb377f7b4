// The candidate relationships of the aggregated step, row by row, in the order the streaming
// expansion hands them out. A row whose end node is already bound asks only for the relationships
// reaching it: the bound node's own relationships are listed once, by neighbour, and kept for up
// to 128 bound nodes, so rows that share an end node walk it once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/graph/records.h"
#include "cypher/frame/frame_layout.h"
#include "cypher/frame/row.h"
#include "cypher/operators/expand_operators.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::operators {

class ExpandWalk {
 public:
  // The bound-end lists are kept only with `snapshot` (nothing below the step writes).
  ExpandWalk(const planner::ExpandFields& e, core::Direction dir, const frame::FrameLayout& layout,
             bool snapshot);

  // Appends the row's candidates to `out`: each relationship once, none that the row binds
  // earlier in the pattern. False (and none) when the start is null. Throws the start's Type error
  // and the graph's errors.
  bool load(const core::GraphAccess& graph, const frame::Row& row,
            std::vector<core::AdjacentEdge>& out);
  // Binds the candidate's relationship and end node in the row.
  void bind(frame::Row& row, const core::AdjacentEdge& candidate) const {
    slots_.bind(row, candidate);
  }
  // How many bound end nodes have their lists kept (at most kBoundEndKeys).
  std::size_t bound_end_keys() const { return bound_end_cache_.size(); }

  static constexpr std::size_t kBoundEndKeys = 128;

 private:
  using ByNeighbour = std::unordered_map<std::uint64_t, std::vector<core::AdjacentEdge>>;
  void load_into(const core::GraphAccess& graph, std::uint64_t start, std::uint64_t end,
                 std::vector<core::AdjacentEdge>& out);
  const ByNeighbour* bound_end_lists(const core::GraphAccess& graph, std::uint64_t end);

  core::Direction dir_;
  bool snapshot_;
  StepSlots slots_;
  std::unordered_set<std::uint64_t> bound_rel_ids_;
  std::unordered_set<std::uint64_t> seen_loops_;
  std::unordered_map<std::uint64_t, ByNeighbour> bound_end_cache_;
};

}  // namespace lumivale::cypher::operators
