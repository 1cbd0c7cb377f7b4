// FOREACH: the update body runs once, as one batch, over one seeded row per (input row, list
// element); the input rows then pass on unchanged. SeededRows replays such a fixed list.
#pragma once

#include "cypher/operators/physical_operator.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::cypher::operators {

class ForEachOperator final : public BufferedOperator {
 public:
  // The plan node must outlive the operator.
  ForEachOperator(const planner::ForEach& plan, OperatorPtr input)
      : plan_(plan), input_(std::move(input)) {}

 protected:
  // All input rows are pulled and every list evaluated before the body runs. A null list seeds
  // nothing; a value that is not a list counts as a list of one element.
  std::vector<frame::Row> compute_rows(const core::GraphAccess& graph,
                                       const frame::FrameLayout& layout) override;

 private:
  const planner::ForEach& plan_;
  OperatorPtr input_;
};

class SeededRowsOperator final : public PhysicalOperator {
 public:
  // Copies of the plan node's rows, which stay untouched so the plan can run again.
  explicit SeededRowsOperator(const planner::SeededRows& plan) : plan_(plan) {}
  std::optional<frame::Row> next(const core::GraphAccess& graph,
                                 const frame::FrameLayout& layout) override;

 private:
  const planner::SeededRows& plan_;
  std::size_t position_ = 0;
};

// Replaces the leaf below the chain of update nodes of `body` (following the input of Filter,
// Merge, Unwind, ForEach and the write nodes) with a SeededRows node holding `rows`.
void seed_body_leaf(planner::LogicalPlan& body, std::vector<frame::Row> rows);

}  // namespace lumivale::cypher::operators
