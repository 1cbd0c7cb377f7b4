// Searches a query tree for an expression: every expression below a node is visited, inside
// patterns, clauses, projections and subqueries included, until the test holds.
#pragma once

#include <functional>

#include "cypher/ast/query.h"

namespace lumivale::cypher::ast {

using ExprTest = std::function<bool(const Expr&)>;

// True when `test` holds for `e` or for any expression nested in it.
bool any_expr(const Expr& e, const ExprTest& test);
bool any_expr(const Clause& c, const ExprTest& test);
bool any_expr(const SingleQuery& q, const ExprTest& test);

}  // namespace lumivale::cypher::ast
