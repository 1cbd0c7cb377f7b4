// CALL { … } and CALL { … } IN TRANSACTIONS: a nested query run once for every input row,
// starting from that row (all of it, or only the names it imports). Both read their whole input
// before the first body runs, so a body's writes never feed the rows that drive it.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "cypher/operators/physical_operator.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::cypher::operators {

class SeededPlan;

// Joins every row the body returns to its input row (a body column replaces an outer value of
// the same name); a body without RETURN passes each input row through once, after running.
class CallSubqueryOperator final : public PhysicalOperator {
 public:
  // `plan` must outlive the operator.
  CallSubqueryOperator(OperatorPtr input, const planner::CallSubquery& plan);
  ~CallSubqueryOperator() override;
  std::optional<frame::Row> next(const core::GraphAccess& graph,
                                 const frame::FrameLayout& layout) override;

 private:
  OperatorPtr input_;
  const planner::CallSubquery& plan_;
  std::unique_ptr<SeededPlan> body_;
  std::optional<std::vector<frame::Row>> outer_;
  std::size_t outer_position_ = 0;
  std::vector<frame::Row> pending_;
  std::size_t pending_position_ = 0;
};

// Runs the body per input row in batches (OF n ROWS, 1000 by default). Each batch starts from a
// savepoint of the write transaction: under ON ERROR CONTINUE or BREAK a failing batch is rolled
// back to it (its writes, rows and update counts dropped) and only its status row stays; under
// FAIL the error ends the statement.
class CallInTransactionsOperator final : public BufferedOperator {
 public:
  explicit CallInTransactionsOperator(const planner::CallInTransactions& plan) : plan_(plan) {}

 private:
  std::vector<frame::Row> compute_rows(const core::GraphAccess& graph,
                                       const frame::FrameLayout& layout) override;
  const planner::CallInTransactions& plan_;
};

}  // namespace lumivale::cypher::operators
