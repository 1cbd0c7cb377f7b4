// The operators that combine the rows of two inputs: every pairing (the product of disconnected
// pattern parts), the pairings whose join keys are equal, and OPTIONAL MATCH.
#pragma once

#include "cypher/operators/physical_operator.h"
#include "cypher/planner/logical_plan.h"
#include "cypher/planner/plan_scope.h"

namespace lumivale::cypher::operators {

// Every left row with every right row laid over it, left-major. The left input is read a block at
// a time, the right one whole after the first left block.
class CartesianProductOperator final : public PhysicalOperator {
 public:
  // The plan node must outlive the operator.
  explicit CartesianProductOperator(const planner::CartesianProduct& plan) : plan_(plan) {}

  // The pairings are made one per pull (left input order, and per left row right input order),
  // so neither the product nor the left input is ever held whole. An error of the left input
  // wins over one of the right input, wherever it lies.
  std::optional<frame::Row> next(const core::GraphAccess& graph,
                                 const frame::FrameLayout& layout) override;

  static constexpr std::size_t kLeftBlock = 1024;

 private:
  // The next block of left rows in place of the last; false at the end of the left input.
  bool pull_left(const core::GraphAccess& graph, const frame::FrameLayout& layout);

  const planner::CartesianProduct& plan_;
  OperatorPtr left_input_;
  bool started_ = false;
  std::vector<frame::Row> left_;
  eval::MemoryCharge left_charge_;
  std::size_t left_read_ = 0;
  std::vector<frame::Row> right_;
  std::size_t left_pos_ = 0;
  std::size_t right_pos_ = 0;
};

// The pairings whose key lists are equal (a null key matches nothing), in right input order and,
// per right row, left input order; the right row is laid over the left one. The left side is
// built whole into a table; the right side is read and probed a block at a time and the pairings
// handed on in batches of about kBatchRows. Errors are those of the whole left side, then the
// whole right side, then the left keys, then the right keys, as when both sides are read first.
class HashJoinOperator final : public BufferedOperator {
 public:
  explicit HashJoinOperator(const planner::HashJoin& plan);
  ~HashJoinOperator() override;

  static constexpr std::size_t kRightBlock = 1024;
  static constexpr std::size_t kBatchRows = 4096;

 protected:
  std::vector<frame::Row> compute_rows(const core::GraphAccess& graph,
                                       const frame::FrameLayout& layout) override;
  bool more_to_compute() const override;

 private:
  struct Probe;
  const planner::HashJoin& plan_;
  std::unique_ptr<Probe> probe_;
};

class SeededPlan;

// Each input row extended by the rows the optional plan finds for it, or kept alone (the optional
// variables null) when it finds none. The input is read a block at a time and expanded into
// batches of about kBatchRows rows, so what it holds is bounded by a batch, not by its input.
class OptionalExpandOperator final : public BufferedOperator {
 public:
  explicit OptionalExpandOperator(const planner::OptionalExpand& plan);
  ~OptionalExpandOperator() override;

  // Input rows read per pull of the input, and the output rows after which a batch is handed on.
  static constexpr std::size_t kInputBlock = 256;
  static constexpr std::size_t kBatchRows = 1024;

 protected:
  std::vector<frame::Row> compute_rows(const core::GraphAccess& graph,
                                       const frame::FrameLayout& layout) override;
  bool more_to_compute() const override { return !input_ended_ || position_ < pending_.size(); }

 private:
  const planner::OptionalExpand& plan_;
  OperatorPtr input_;
  // One copy of the optional plan serves every input row.
  std::unique_ptr<SeededPlan> inner_;
  // The input rows read but not yet expanded, from `position_` on, and what they are charged.
  std::vector<frame::Row> pending_;
  std::size_t position_ = 0;
  eval::MemoryCharge pending_charge_;
  bool input_ended_ = false;
  std::size_t processed_ = 0;
};

// A copy of a plan that runs again for each given row, starting from that row instead of its
// empty row (or the context seed a body was planned on): the variables bound in the row keep
// their values. Nested optional plans start from their own rows.
class SeededPlan {
 public:
  explicit SeededPlan(const planner::LogicalPlan& plan);
  // The leaves point into the copy, so it stays where it was built.
  SeededPlan(const SeededPlan&) = delete;
  SeededPlan& operator=(const SeededPlan&) = delete;
  static constexpr std::size_t kAllRows = static_cast<std::size_t>(-1);
  // The rows the plan produces for `row`, in order: all of them, or the first `max_rows`. Rows
  // read by LOAD CSV inside carry no row context.
  std::vector<frame::Row> run(const frame::Row& row, const core::GraphAccess& graph,
                              const frame::FrameLayout& layout, std::size_t max_rows = kAllRows);

 private:
  // Only the plan's own scope is copied: the bodies nested in it seed their own copies when they
  // run, so a level of nested CALLs copies its level alone, not every level below it again.
  planner::ScopeCopy copy_;
  planner::LogicalPlan& plan_ = copy_.plan;
  std::vector<planner::SeededRows*> leaves_;
};

// A copy of `base` in which every non-null slot of `over` replaces the base's value.
frame::Row overlay_rows(const frame::Row& base, const frame::Row& over);

}  // namespace lumivale::cypher::operators
