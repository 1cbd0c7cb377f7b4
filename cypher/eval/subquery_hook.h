// The evaluator's way up to the subquery runner: EXISTS, COUNT and COLLECT subqueries, pattern
// predicates and pattern comprehensions need the planner and the operators, which sit above the
// evaluator, so the runner installs its entry here before any statement runs.
#pragma once

#include "cypher/ast/expr.h"
#include "cypher/cypher_value.h"
#include "cypher/frame/frame_layout.h"
#include "cypher/frame/row.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::eval {

// The value of one subquery expression for `row`; throws CypherError like eval_expr.
using SubqueryEvaluator = CypherValue (*)(const ast::Expr& expr, const frame::Row& row,
                                          const core::GraphAccess& graph,
                                          const frame::FrameLayout& layout);

// Installs the entry (process-wide; the same function every time).
void set_subquery_evaluator(SubqueryEvaluator evaluator);
// None until installed.
SubqueryEvaluator subquery_evaluator();

// What clear_statement_caches calls to empty the runner's per-statement caches on this thread.
void set_statement_cache_clearer(void (*clearer)());

}  // namespace lumivale::cypher::eval
