// EXISTS, COUNT and COLLECT subqueries, pattern predicates and pattern comprehensions, evaluated
// for one outer row. A body is planned once per statement for each set of outer names it finds
// bound (the plan is kept in the text map across statements), then runs through the ordinary
// operators, starting from a copy of the outer row: bound names keep their values, every other
// name the body binds is new. So a body answers exactly as the same pattern in a MATCH would.
#pragma once

#include "cypher/ast/expr.h"
#include "cypher/cypher_value.h"
#include "cypher/frame/frame_layout.h"
#include "cypher/frame/row.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::subquery {

// Installs the evaluator's subquery entry and the statement-cache clearer; idempotent.
void install_subquery_runner();

// The value of a subquery expression (one of the six forms) for `row`. Throws CypherError: the
// body's own errors unchanged; Type "COLLECT subquery body must project exactly one column,
// got N".
CypherValue eval_subquery_expr(const ast::Expr& expr, const frame::Row& row,
                               const core::GraphAccess& graph, const frame::FrameLayout& layout);

// Empties this thread's per-statement subquery state.
void clear_statement_subquery_state();

}  // namespace lumivale::cypher::subquery
