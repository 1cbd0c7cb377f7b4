// SET and REMOVE: the items of the clause applied in order to each input row's variables, the
// row rebuilt from the variables afterwards so it carries the entities as they now are.
#pragma once

#include "cypher/operators/write_frame.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::cypher::operators {

class SetPropertyOperator final : public WriteOperator {
 public:
  SetPropertyOperator(const planner::SetProperty& plan, OperatorPtr input)
      : WriteOperator(std::move(input)), plan_(plan) {}

 protected:
  std::vector<frame::Row> write_rows(std::vector<frame::Row> rows, core::GraphAccess& graph,
                                     const frame::FrameLayout& layout) override;

 private:
  const planner::SetProperty& plan_;
};

class RemoveOperator final : public WriteOperator {
 public:
  RemoveOperator(const planner::Remove& plan, OperatorPtr input)
      : WriteOperator(std::move(input)), plan_(plan) {}

 protected:
  std::vector<frame::Row> write_rows(std::vector<frame::Row> rows, core::GraphAccess& graph,
                                     const frame::FrameLayout& layout) override;

 private:
  const planner::Remove& plan_;
};

}  // namespace lumivale::cypher::operators
