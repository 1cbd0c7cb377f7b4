// MERGE: each input row looks for the whole pattern with the variables bound before the clause
// held fixed, and when it is nowhere creates every element of the pattern that is not bound; then
// ON MATCH or ON CREATE runs. Rows run strictly in order, so what one row creates is found by the
// next.
#pragma once

#include <optional>
#include <vector>

#include "cypher/operators/merge_pattern.h"
#include "cypher/operators/write_frame.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::cypher::operators {

class MergeOperator final : public WriteOperator {
 public:
  // The plan node must outlive the operator.
  MergeOperator(const planner::Merge& plan, OperatorPtr input);

 protected:
  // Before any write (also over no rows): Semantic "MERGE does not support null property values"
  // when a property map of the pattern holds a literal null; Runtime "MERGE cannot use variable
  // 'a': it is null" when a row holds null for a bound node variable (Type when it holds no node).
  std::vector<frame::Row> write_rows(std::vector<frame::Row> rows, core::GraphAccess& graph,
                                     const frame::FrameLayout& layout) override;

 private:
  void merge_row(eval::BindingMap env, core::GraphAccess& graph,
                 std::vector<eval::BindingMap>& out) const;
  void create_pattern(eval::BindingMap env, core::GraphAccess& graph,
                      std::vector<eval::BindingMap>& out) const;
  void bind_match(const MergeMatch& match, eval::BindingMap& env,
                  const core::GraphAccess& graph) const;
  void run_items(const std::optional<std::vector<ast::SetItem>>& items, eval::BindingMap& env,
                 core::GraphAccess& graph) const;
  // The ids of the bound positions for one row; throws for a null or a value that is no node.
  std::vector<std::optional<std::uint64_t>> fixed_nodes(const eval::BindingMap& env) const;

  const planner::Merge& plan_;
  MergeShape shape_;
};

}  // namespace lumivale::cypher::operators
