// Shortest paths between the two nodes an input row binds: one shortest path (met from both
// ends), all of them, the k shortest, or the trails of the k shortest lengths; and the pieces the
// weighted search shares (the relationships a row admits, the rows built from a path).
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/graph/adjacency.h"
#include "core/graph/records.h"
#include "cypher/ast/expr.h"
#include "cypher/operators/physical_operator.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::cypher::operators {

// A path as its relationships in travel order (each as stored; `neighbor_id` is not used).
using HopList = std::vector<core::AdjacentEdge>;

core::Direction core_direction(planner::Direction d);

// The relationships a search may follow for one input row: the listed types (names the graph does
// not know admit nothing) and the hop predicate, a test of one relationship over the row, decided
// once per relationship.
class HopFilter {
 public:
  // `types`, the predicate, the row and the layout must outlive the filter.
  HopFilter(const core::GraphAccess& graph, std::span<const std::string> types,
            const std::optional<ast::Expr>& hop_predicate, const frame::Row& row,
            const frame::FrameLayout& layout);
  HopFilter(const HopFilter&) = delete;
  HopFilter& operator=(const HopFilter&) = delete;

  // Replaces `out` with the admitted entries of `node` in `dir`: type by type in list order, then
  // adjacency order. Graph errors become CypherError; a failing predicate's error is returned.
  void adjacent(std::uint64_t node, core::Direction dir, std::vector<core::AdjacentEdge>& out);

 private:
  bool admits(const core::AdjacentEdge& e);

  const core::GraphAccess& graph_;
  bool any_type_ = true;
  std::vector<std::uint32_t> type_ids_;
  const ast::Expr* condition_ = nullptr;  // over the relationship in `slot_`
  std::size_t slot_ = 0;
  std::optional<frame::Row> scratch_;
  const frame::FrameLayout& layout_;
  std::unordered_map<std::uint64_t, bool> verdicts_;
};

// The nodes a path passes, from `start`: a relationship leads to its target going outgoing, its
// source going incoming, and to its other end going both ways.
std::vector<std::uint64_t> path_node_ids(std::uint64_t start, const HopList& hops,
                                         core::Direction dir);

// Where a path found for a row is written; a variable without a slot is not bound.
struct PathOutputSlots {
  std::size_t from = 0;
  std::optional<std::size_t> path;
  std::optional<std::size_t> rels;
};

// A copy of `row` with the path (its first node the start value as the row holds it, the others
// references in travel order, the relationships in their stored direction) and the relationship
// list bound.
frame::Row path_output_row(const frame::Row& row, const PathOutputSlots& slots, std::uint64_t start,
                           const HopList& hops, core::Direction dir);

// One output row per path found for each input row, the rows of one input row together.
class ShortestPathOperator final : public PhysicalOperator {
 public:
  // The plan node must outlive the operator.
  explicit ShortestPathOperator(const planner::ShortestPath& plan) : plan_(plan) {}
  std::optional<frame::Row> next(const core::GraphAccess& graph,
                                 const frame::FrameLayout& layout) override;

 private:
  std::vector<HopList> search(const core::GraphAccess& graph, HopFilter& filter,
                              std::uint64_t start, std::uint64_t end);

  const planner::ShortestPath& plan_;
  OperatorPtr input_;
  PathOutputSlots slots_;
  std::size_t to_slot_ = 0;
  std::deque<frame::Row> pending_;
};

// The message of a SHORTEST k GROUPS search whose groups hold too many trails.
inline constexpr const char* kTooManyGroupPaths = "SHORTEST k GROUPS needs more than 10000 paths";

}  // namespace lumivale::cypher::operators
