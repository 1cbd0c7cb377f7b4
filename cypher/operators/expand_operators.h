// Following relationships from a node bound in the row, one hop per output row: the streaming
// expansion of a single relationship step, with expand-into when the end node is already bound.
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
#include "cypher/operators/filtered_expand.h"
#include "cypher/operators/physical_operator.h"

namespace lumivale::cypher::operators {

class VarLengthPaths;

// The names of one relationship step; all borrowed from the plan.
struct ExpandStep {
  std::string_view from;
  std::string_view rel;
  std::string_view to;
  std::span<const std::string> types;       // empty: any type
  std::span<const std::string> bound_rels;  // relationships not to be followed again
  core::Direction direction = core::kOutgoing;
};

// The type names without repeats, in first-listed order.
std::vector<std::string> distinct_types(std::span<const std::string> types);

// Appends the start's steps in `dir`: every type when `types` is empty, else type by type in list
// order. `type_ids` (one per type) keeps the ids looked up; a name not interned yet is looked up
// again next call. Graph errors become CypherError.
void append_steps_by_type(const core::GraphAccess& graph, std::uint64_t start, core::Direction dir,
                          std::span<const std::string> types,
                          std::vector<std::optional<std::uint32_t>>& type_ids,
                          std::vector<core::AdjacentEdge>& out);

// One relationship step resolved against the layout: its slots, those of the relationships it may
// not follow again, and its types without repeats (first-listed order) with their ids once
// interned (a name not interned yet is looked up again next time).
struct StepSlots {
  StepSlots() = default;
  StepSlots(const ExpandStep& step, const frame::FrameLayout& layout);

  // The row's start node and its bound end node, if any; none when the start is null. A start
  // that is not a node is thrown. `bound_rel_ids` becomes the relationships the row binds under
  // the step's bound names.
  struct Ends {
    std::uint64_t start = 0;
    std::optional<std::uint64_t> end;
  };
  std::optional<Ends> ends(const frame::Row& row,
                           std::unordered_set<std::uint64_t>& bound_rel_ids) const;
  // Binds the candidate's relationship and end node in the row.
  void bind(frame::Row& row, const core::AdjacentEdge& candidate) const;

  std::size_t from = 0, rel = 0, to = 0;
  std::vector<std::size_t> bound_rels;
  std::vector<std::string> types;
  std::vector<std::optional<std::uint32_t>> type_ids;
};

// The candidate steps of one relationship step from one row, in the order the expansion hands
// them out: `types` in list order (a repeated name adds nothing), then adjacency order (outgoing
// before incoming for both directions); with the end node bound, only the relationships reaching
// it. A self-loop comes out once; relationships the row binds under `bound_rels` never do.
class ExpandCandidates {
 public:
  explicit ExpandCandidates(ExpandStep step) : step_(step) {}
  // Resolves the slots on the first call; later calls do nothing.
  void resolve(const frame::FrameLayout& layout);
  // The row's candidates; false (and none) when its start node is null. A start that is not a
  // node, or a graph error, is thrown.
  bool load(const core::GraphAccess& graph, const frame::Row& row);
  // The next candidate, none after the last.
  const core::AdjacentEdge* next();
  // Whether the candidate just handed out was the row's last.
  bool done() const { return position_ == pending_.size(); }
  // Binds the candidate's relationship and end node in the row.
  void bind(frame::Row& row, const core::AdjacentEdge& candidate) const {
    slots_.bind(row, candidate);
  }

 private:
  void load_candidates(const core::GraphAccess& graph, std::uint64_t start,
                       std::optional<std::uint64_t> end);

  ExpandStep step_;
  bool resolved_ = false;
  StepSlots slots_;
  std::vector<core::AdjacentEdge> pending_;
  std::size_t position_ = 0;
  std::unordered_set<std::uint64_t> seen_rels_;
  std::unordered_set<std::uint64_t> bound_rel_ids_;
};

// Input rows in order; within one, the order of ExpandCandidates. With tests, only the
// candidates the Filter over the step would keep come out (the fused filtered expansion).
class StreamingExpand final : public PhysicalOperator {
 public:
  StreamingExpand(OperatorPtr input, ExpandStep step,
                  std::unique_ptr<ExpandCandidateTests> tests = nullptr)
      : input_(std::move(input)), candidates_(step), tests_(std::move(tests)) {}
  std::optional<frame::Row> next(const core::GraphAccess& graph,
                                 const frame::FrameLayout& layout) override;
  // Stops after `limit` rows without pulling the input again.
  void set_limit_hint(std::uint64_t limit) override { limit_hint_ = limit; }

 private:
  std::optional<frame::Row> pull_input(const core::GraphAccess& graph,
                                       const frame::FrameLayout& layout);

  OperatorPtr input_;
  ExpandCandidates candidates_;
  std::unique_ptr<ExpandCandidateTests> tests_;
  // The rows read ahead before the tests were prepared, handed out from `lookahead_next_` on (a
  // vector: a deque would allocate its blocks for every statement, read ahead or not).
  std::vector<frame::Row> lookahead_;
  std::size_t lookahead_next_ = 0;
  std::optional<std::uint64_t> limit_hint_;
  std::optional<frame::Row> current_;
  std::uint64_t emitted_ = 0;
  std::uint64_t examined_ = 0;  // candidates tested, for the deadline while most are dropped
};

// A hop range: every path of the range per input row (see enumerate_var_length_paths), the
// relationships bound as a list. Streams: one input row is expanded at a time and each path
// becomes a row when it is found, so a consumer that counts or stops early holds no path list.
class RangeExpand final : public PhysicalOperator {
 public:
  // `end_tests`: Filters over the expansion that read neither the relationship list nor anything
  // bound after it, the one nearest the expansion first; each path's end node is tested before
  // its row (and its list) is built. Borrowed: they must outlive the operator.
  RangeExpand(OperatorPtr input, ExpandStep step, ast::HopRange range,
              std::vector<const ast::Expr*> end_tests = {});
  ~RangeExpand() override;
  std::optional<frame::Row> next(const core::GraphAccess& graph,
                                 const frame::FrameLayout& layout) override;

 private:
  OperatorPtr input_;
  ExpandStep step_;
  ast::HopRange range_;
  bool prepared_ = false;
  StepSlots slots_;
  std::optional<frame::Row> current_;
  std::unique_ptr<VarLengthPaths> paths_;  // of the current row
  std::vector<const ast::Expr*> end_tests_;
  // The current row with a path's end node in place and no list: what the end tests read.
  std::optional<frame::Row> probe_;
  std::unordered_set<std::uint64_t> excluded_;
  std::optional<std::uint64_t> bound_end_;
  // What the rows handed out hold, at least: the row with its list, and each relationship.
  static constexpr std::size_t kRowBytes = 160;
  static constexpr std::size_t kRelationshipBytes = 64;
  static constexpr std::size_t kMemoryCheckStep = std::size_t{8} << 20;
  std::size_t emitted_bytes_ = 0;
  std::size_t next_memory_check_ = kMemoryCheckStep;
};

// The distinct end nodes reachable from each input row's start node by a walk within the hop
// bounds (relationships may repeat; or, as a trail, exactly max_hops relationships all differing),
// filtered by label and by the predicate over the input row
// with the end node bound; with min_hops 0 the start node itself qualifies. With global_dedup an
// end node comes out once over all input rows. Rows follow the input, then the walk's depth, then
// node id.
struct DistinctExpandSpec {
  std::string_view from, to;
  std::uint64_t min_hops = 1, max_hops = 1;
  core::Direction direction = core::kOutgoing;
  std::span<const std::string> types;
  std::optional<std::string_view> target_label;
  const ast::Expr* target_filter = nullptr;
  bool global_dedup = false;
  // Off: the walk stays on the calling thread and on the view itself.
  bool parallel = true;
  // The end nodes of paths of exactly max_hops relationships, none of them twice, instead of
  // walks; min_hops must equal max_hops.
  bool trail = false;
};

class DistinctExpand final : public BufferedOperator {
 public:
  DistinctExpand(OperatorPtr input, DistinctExpandSpec spec)
      : input_(std::move(input)), spec_(spec) {}

 protected:
  std::vector<frame::Row> compute_rows(const core::GraphAccess& graph,
                                       const frame::FrameLayout& layout) override;

 private:
  OperatorPtr input_;
  DistinctExpandSpec spec_;
};

}  // namespace lumivale::cypher::operators
