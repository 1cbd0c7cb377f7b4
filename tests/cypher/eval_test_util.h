// Helpers of the evaluator suites: parse one expression, evaluate it over a row and render the
// value or the error as text, so cases fit one table row each.
#pragma once

#include <string>
#include <string_view>

#include "core/graph/graph_store.h"
#include "cypher/ast/generated_name.h"
#include "cypher/ast/query.h"
#include "cypher/ast/statement.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/parser/parse_query.h"

namespace lumivale::cypher::testing {

// The expression of "RETURN <text>".
inline ast::Expr parse_expr(std::string_view text) {
  ast::ParsedStatement parsed = parser::parse_query("RETURN " + std::string(text));
  auto* query = parsed.statement.as<ast::RegularQuery>();
  return std::move(query->single.final_part.return_clause->items.items.at(0).expr);
}

// The value's debug text, or the error's text form.
template <class Fn>
std::string outcome_text(Fn&& fn) {
  try {
    return debug_value_text(fn());
  } catch (const CypherError& e) {
    return e.what();
  }
}

inline std::string eval_text(std::string_view text, const frame::Row& row,
                             const core::GraphAccess& graph, const frame::FrameLayout& layout) {
  ast::Expr expr = parse_expr(text);
  return outcome_text([&] { return eval::eval_expr(expr, row, graph, layout); });
}

// `text` a call of one of the engine's own functions, written without the generated-name mark a
// statement cannot spell: eval_engine_call("has_label(n, 'A')", ...).
inline std::string eval_engine_call(std::string_view text, const frame::Row& row,
                                    const core::GraphAccess& graph,
                                    const frame::FrameLayout& layout) {
  ast::Expr expr = parse_expr(text);
  auto* call = expr.as<ast::FunctionCall>();
  if (call == nullptr) return "not a call: " + std::string(text);
  call->name = ast::generated_name(call->name);
  return outcome_text([&] { return eval::eval_expr(expr, row, graph, layout); });
}

}  // namespace lumivale::cypher::testing
