#include "cypher/eval/eval_in_env.h"

#include <string>

#include "cypher/cypher_error.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/frame/row.h"

namespace lumivale::cypher::eval {

frame::FrameLayout layout_from_value_map(const BindingMap& env) {
  frame::FrameLayout layout;
  for (const auto& [name, value] : env) layout.add_variable(name, frame::kGenericBindingKind);
  return layout;
}

CypherValue eval_expr_in_env(const ast::Expr& expr, const BindingMap& env,
                             const core::GraphAccess& graph) {
  frame::FrameLayout layout = layout_from_value_map(env);
  frame::collect_expr_variables(expr, layout);
  frame::Row row = frame::acquire_row(layout.size());
  for (const auto& [name, value] : env) {
    if (auto slot = layout.slot_of(name)) row[*slot] = frame::slot_from_value(value.clone());
  }
  return eval_expr(expr, row, graph, layout);
}

std::int64_t eval_constant_expr(const ast::Expr& expr, const core::GraphAccess& graph) {
  const CypherValue value = eval_expr_in_env(expr, BindingMap{}, graph);
  if (!value.is(ValueKind::Integer)) {
    throw CypherError::type("expected integer, got " + std::string(value.type_name()));
  }
  return value.as_int();
}

}  // namespace lumivale::cypher::eval
