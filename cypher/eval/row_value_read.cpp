#include "cypher/eval/row_value_read.h"

#include "core/graph/graph_access.h"

namespace lumivale::cypher::eval {

RowValueRead::RowValueRead(const ast::Expr& expr) : expr_(&expr) {
  if (const auto* variable = expr.as<ast::Variable>()) {
    variable_ = variable;
  } else if (const auto* property = expr.as<ast::Property>();
             property != nullptr && property->object && property->object->as<ast::Variable>()) {
    property_ = property;
    variable_ = property->object->as<ast::Variable>();
  }
}

void RowValueRead::bind(const frame::FrameLayout& layout, const core::GraphAccess& graph,
                        bool unchanging) {
  shape_ = Shape::General;
  slot_ = kNoSlot;
  unchanging_ = unchanging;
  has_last_ = false;
  if (variable_ == nullptr) return;
  const std::optional<std::size_t> slot = layout.slot_of(*variable_);
  if (!slot) return;  // eval_expr answers (null, or the property of null)
  if (property_ == nullptr) {
    shape_ = Shape::Variable;
    slot_ = *slot;
    return;
  }
  const std::optional<std::uint32_t> key =
      hinted_name_id(graph.interner(), property_->key, property_->key_hint);
  if (!key) return;
  shape_ = Shape::NodeProperty;
  slot_ = *slot;
  key_id_ = *key;
}

CypherValue RowValueRead::eval_general(const frame::Row& row, const core::GraphAccess& graph,
                                       const frame::FrameLayout& layout) const {
  return eval_expr(*expr_, row, graph, layout);
}

}  // namespace lumivale::cypher::eval
