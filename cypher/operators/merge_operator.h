// MERGE of a node, or of one relationship between two nodes: each input row finds the pattern or
// creates it, then runs ON MATCH or ON CREATE. Rows run strictly in order, so what one row
// creates is found by the next.
#pragma once

#include <optional>
#include <vector>

#include "cypher/operators/write_frame.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::cypher::operators {

class MergeOperator final : public WriteOperator {
 public:
  MergeOperator(const planner::Merge& plan, OperatorPtr input)
      : WriteOperator(std::move(input)), plan_(plan) {}

 protected:
  // Throws Semantic "MERGE does not support null property values" before any write (also over
  // no rows) when a property map of the pattern holds a literal null.
  std::vector<frame::Row> write_rows(std::vector<frame::Row> rows, core::GraphAccess& graph,
                                     const frame::FrameLayout& layout) override;

 private:
  void merge_node(eval::BindingMap env, core::GraphAccess& graph,
                  std::vector<eval::BindingMap>& out);
  void merge_relationship(eval::BindingMap env, core::GraphAccess& graph,
                          std::vector<eval::BindingMap>& out);
  void run_items(const std::optional<std::vector<ast::SetItem>>& items, eval::BindingMap& env,
                 core::GraphAccess& graph);

  const planner::Merge& plan_;
};

// Every node matching the pattern's first label (all nodes without one), its labels, and its
// properties by values_equal (1 = 1.0, null = null), in candidate order.
std::vector<std::uint64_t> find_matching_nodes(const ast::NodePattern& pattern,
                                               const eval::BindingMap& env,
                                               const core::GraphAccess& graph);

}  // namespace lumivale::cypher::operators
