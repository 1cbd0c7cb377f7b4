// CREATE: one new node, or one new relationship between two bound nodes, per input row; the new
// entity is bound to the pattern variable and checked against the schema constraints. A node
// variable bound before the clause that is null in some row fails the statement with Runtime
// "CREATE cannot use variable 'a': it is null" before the clause writes anything.
#pragma once

#include "cypher/operators/write_frame.h"

namespace lumivale::core {
class WriteTx;
}

#include "cypher/planner/logical_plan.h"

namespace lumivale::cypher::operators {

class CreateNodeOperator final : public WriteOperator {
 public:
  // The plan node must outlive the operator.
  CreateNodeOperator(const planner::CreateNode& plan, OperatorPtr input)
      : WriteOperator(std::move(input)), plan_(plan) {}

 protected:
  std::vector<frame::Row> write_rows(std::vector<frame::Row> rows, core::GraphAccess& graph,
                                     const frame::FrameLayout& layout) override;

 private:
  // Every row's node through the transaction's batch creation: labels without constraints and
  // properties that read only the row, so no row can see another's creation.
  std::vector<frame::Row> write_batch(std::vector<frame::Row> rows, core::WriteTx& tx,
                                      const frame::FrameLayout& layout);
  const planner::CreateNode& plan_;
};

class CreateRelationshipOperator final : public WriteOperator {
 public:
  CreateRelationshipOperator(const planner::CreateRelationship& plan, OperatorPtr input)
      : WriteOperator(std::move(input)), plan_(plan) {}

 protected:
  std::vector<frame::Row> write_rows(std::vector<frame::Row> rows, core::GraphAccess& graph,
                                     const frame::FrameLayout& layout) override;

 private:
  // The same for relationships of a fixed type without constraints.
  std::vector<frame::Row> write_batch(std::vector<frame::Row> rows, core::WriteTx& tx,
                                      const frame::FrameLayout& layout);
  const planner::CreateRelationship& plan_;
};

// The property map of a pattern: none gives an empty map; otherwise the expression's value over
// the environment through value_to_property_map.
core::PropertyMap pattern_properties(const std::optional<ast::Expr>& properties,
                                     const eval::BindingMap& env, const core::GraphAccess& graph);

}  // namespace lumivale::cypher::operators
