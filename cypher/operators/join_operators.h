// The operators that combine the rows of two inputs: every pairing (the product of disconnected
// pattern parts) and the pairings whose join keys are equal.
#pragma once

#include "cypher/operators/physical_operator.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::cypher::operators {

// Every left row with every right row laid over it, left-major. Both inputs are built and drained
// on the first pull, left first.
class CartesianProductOperator final : public BufferedOperator {
 public:
  // The plan node must outlive the operator.
  explicit CartesianProductOperator(const planner::CartesianProduct& plan) : plan_(plan) {}

 protected:
  std::vector<frame::Row> compute_rows(const core::GraphAccess& graph,
                                       const frame::FrameLayout& layout) override;

 private:
  const planner::CartesianProduct& plan_;
};

// The pairings whose key lists are equal (a null key matches nothing), in right input order and,
// per right row, left input order; the right row is laid over the left one.
class HashJoinOperator final : public BufferedOperator {
 public:
  explicit HashJoinOperator(const planner::HashJoin& plan) : plan_(plan) {}

 protected:
  std::vector<frame::Row> compute_rows(const core::GraphAccess& graph,
                                       const frame::FrameLayout& layout) override;

 private:
  const planner::HashJoin& plan_;
};

// A copy of `base` in which every non-null slot of `over` replaces the base's value.
frame::Row overlay_rows(const frame::Row& base, const frame::Row& over);

}  // namespace lumivale::cypher::operators
