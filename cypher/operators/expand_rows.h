// Expansion of whole row batches along relationships: one hop, a hop range (every path between
// the bounds, under the statement's pattern mode), or into an end node the row already binds.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/graph/adjacency.h"
#include "core/graph/records.h"
#include "cypher/ast/pattern.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/statement_memory.h"
#include "cypher/frame/frame_layout.h"
#include "cypher/frame/row.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::operators {
class PhysicalOperator;
}

namespace lumivale::cypher::operators {

// The start node's steps in `dir`: every type when `types` is empty, else type by type in list
// order; adjacency order within each. Graph errors become CypherError.
std::vector<core::AdjacentEdge> adjacent_steps(const core::GraphAccess& graph, std::uint64_t node,
                                               core::Direction dir,
                                               std::span<const std::string> types);

// The ids of the type names the graph knows; none (any type) for an empty list.
std::optional<std::unordered_set<std::uint32_t>> type_id_filter(const core::GraphAccess& graph,
                                                                std::span<const std::string> types);

// The relationships between two nodes in `dir`, scanned from the side with the smaller degree; a
// self-loop comes once under both directions. Graph errors become CypherError.
std::vector<std::uint64_t> edges_connecting(const core::GraphAccess& graph, std::uint64_t start,
                                            std::uint64_t end, core::Direction dir,
                                            std::span<const std::string> types);

// Hops a walk may take when WALK mode leaves the maximum open; relationship uniqueness bounds
// every other mode on its own.
inline constexpr std::uint64_t kWalkModeMaxHops = 30;

// One path as the walk hands it out: its steps are the walk's own, valid until its next step
// (a path is not copied, so a walk over a long chain costs its length, not the square of it).
struct VarLengthPath {
  std::uint64_t end = 0;
  std::span<const core::AdjacentEdge> steps;
};

// A path kept after the walk went on.
struct StoredVarLengthPath {
  std::uint64_t end = 0;
  std::vector<core::AdjacentEdge> steps;
};

// The paths of enumerate_var_length_paths one at a time. One path is held, extended and taken
// back a step at a time (with the relationships and, for ACYCLIC, the nodes on it), beside the
// extensions still to take at each of its nodes: a step costs the same however long the path
// is. Besides the sampled limits every 4,096 steps, the memory limit is measured whenever the
// bytes held have grown by another 8 MB. With `only_end`, only the paths ending there are
// stored (the others are walked through, never copied out).
class VarLengthPaths {
 public:
  VarLengthPaths(const core::GraphAccess& graph, std::uint64_t start, core::Direction dir,
                 std::span<const std::string> types, std::uint64_t min_hops,
                 std::optional<std::uint64_t> max_hops,
                 std::optional<std::uint64_t> only_end = std::nullopt);
  ~VarLengthPaths();
  VarLengthPaths(const VarLengthPaths&) = delete;
  VarLengthPaths& operator=(const VarLengthPaths&) = delete;

  // Stores the next path in `out`; false at the end.
  bool next(VarLengthPath& out);
  // The bytes the walk holds.
  std::size_t held_bytes() const { return held_bytes_; }

 private:
  static constexpr std::size_t kMemoryCheckStep = std::size_t{8} << 20;
  // The path reaches a new node: its extensions listed. Returns whether the path is one to give.
  bool enter();
  void hold(std::size_t bytes);
  void release(std::size_t bytes);

  const core::GraphAccess& graph_;
  core::Direction dir_;
  std::span<const std::string> types_;
  std::uint64_t min_hops_;
  std::optional<std::uint64_t> max_hops_;
  std::optional<std::uint64_t> only_end_;
  eval::PatternMode mode_;
  std::uint64_t start_ = 0;
  bool entering_ = true;  // the path's last node is yet to be entered
  std::vector<core::AdjacentEdge> path_;
  std::unordered_set<std::uint64_t> rels_;   // on the path (TRAIL, ACYCLIC)
  std::unordered_set<std::uint64_t> nodes_;  // on the path, the start too (ACYCLIC)
  // Per node of the path, its extensions still to take, the next at the back.
  std::vector<std::vector<core::AdjacentEdge>> pending_;
  std::unordered_set<std::uint64_t> extended_;
  std::uint64_t steps_ = 0;
  std::size_t held_bytes_ = 0;
  std::size_t next_memory_check_ = kMemoryCheckStep;
  // What the walk holds, in the statement's memory.
  eval::MemoryCharge held_;
};

// Every path from `start` with between `min_hops` and `max_hops` (none: unbounded) relationships,
// depth first, the extensions of one path in reverse adjacency order, each path before its own
// extensions. TRAIL never repeats a relationship, ACYCLIC never a node, WALK repeats freely. A
// relationship met twice from one node (a self-loop under both directions) extends it once. The
// query limits are checked every 4,096 frames. Graph errors become CypherError.
// The row a variable-length path gives: the path's relationships as a list in `rel_slot`, its
// end node in `to_slot`. Nothing when the path ends away from a bound end node or reuses a
// relationship the row has already bound.
// `range`: a walk against the written direction gives the list last step first; a list nothing
// reads is not made (the slot holds null).
std::optional<frame::Row> var_length_path_row(std::span<const frame::SlotValue> row,
                                              const VarLengthPath& path,
                                              std::optional<std::uint64_t> bound_end,
                                              const std::unordered_set<std::uint64_t>& excluded,
                                              std::size_t rel_slot, std::size_t to_slot,
                                              const ast::HopRange& range);

std::vector<StoredVarLengthPath> enumerate_var_length_paths(const core::GraphAccess& graph,
                                                            std::uint64_t start,
                                                            core::Direction dir,
                                                            std::span<const std::string> types,
                                                            std::uint64_t min_hops,
                                                            std::optional<std::uint64_t> max_hops);

struct ExpandRequest {
  std::string_view from, rel, to;
  core::Direction direction = core::kOutgoing;
  std::span<const std::string> types;
  std::optional<ast::HopRange> range;  // absent: one hop
  std::span<const std::string> bound_rels;
  std::optional<std::uint64_t> limit;  // stop once this many rows are out
};

// The expansion of every row of `input` (pulled lazily when limited). A null start skips its row;
// a bound end keeps only matches ending there; relationships of `bound_rels` are never reused.
std::vector<frame::Row> expand_rows(operators::PhysicalOperator& input, const ExpandRequest& req,
                                    const core::GraphAccess& graph,
                                    const frame::FrameLayout& layout);

// Appends one row per relationship between start and end (scanned from the smaller-degree side;
// a self-loop once under both directions), skipping `excluded`.
void expand_into(std::uint64_t start, std::uint64_t end, core::Direction dir,
                 std::span<const std::string> types,
                 const std::unordered_set<std::uint64_t>& excluded, std::size_t rel_slot,
                 std::size_t to_slot, const frame::Row& input, const core::GraphAccess& graph,
                 std::optional<std::uint64_t> limit, std::vector<frame::Row>& out);

}  // namespace lumivale::cypher::operators
