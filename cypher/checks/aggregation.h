// Facts about aggregation in projections: whether an expression aggregates, which names it reads
// outside aggregates, which items are grouping keys, and the compact text that matches an
// aggregate in ORDER BY against the projected ones.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "cypher/ast/query.h"

namespace lumivale::cypher::checks {

// True when an aggregate call is reached through property objects, operators, comparison chains
// and function arguments only; lists, CASE, comprehensions and subqueries are not entered.
bool expr_contains_aggregate(const ast::Expr& expr);

// The grouping keys of the items: for each non-aggregating item its variable, its
// variable.key for a property read directly from a variable, and its alias.
std::unordered_set<std::string> grouping_variables(const std::vector<ast::ProjectionItem>& items);

// Appends, in walk order, the variables and variable.key references read outside aggregates.
void non_aggregated_variables(const ast::Expr& expr, std::vector<std::string>& out);

// Appends, in walk order, the variables read outside aggregate calls and outside any
// sub-expression whose checker_expr_text is in `covered` (the items of a projection).
void names_outside(const ast::Expr& expr, const std::unordered_set<std::string>& covered,
                   std::vector<std::string>& out);

// Appends the checker_expr_text of every aggregate call reached by the walk.
void collect_aggregate_texts(const ast::Expr& expr, std::vector<std::string>& out);

// The compact key text of an expression: (n.aAdd1), Negx, count(n.x), 'text'; the debug
// rendering for the kinds without a short form.
std::string checker_expr_text(const ast::Expr& expr);

// True when rand or timestamp is called through property objects, operators and call arguments.
bool calls_nondeterministic_function(const ast::Expr& expr);

}  // namespace lumivale::cypher::checks
