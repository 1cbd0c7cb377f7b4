// DELETE and DETACH DELETE: every target of every row is collected first, then the relationships
// are deleted, then the nodes, so DELETE r, a, b works without DETACH and rows never see a
// deletion made for an earlier row.
#pragma once

#include "cypher/operators/write_frame.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::cypher::operators {

class DeleteOperator final : public WriteOperator {
 public:
  DeleteOperator(const planner::Delete& plan, OperatorPtr input)
      : WriteOperator(std::move(input)), plan_(plan) {}

 protected:
  // Rows pass through unchanged. Throws Type "DELETE requires node or relationship" before
  // anything is deleted, or the store's error for a node that cannot go without DETACH.
  std::vector<frame::Row> write_rows(std::vector<frame::Row> rows, core::GraphAccess& graph,
                                     const frame::FrameLayout& layout) override;

 private:
  const planner::Delete& plan_;
};

}  // namespace lumivale::cypher::operators
