// WITH and RETURN on top of a part's plan: grouping and aggregation, the DISTINCT projection,
// ORDER BY, SKIP, LIMIT, the plain projection and the WHERE of a WITH. Also the test that
// decides whether an expression aggregates.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cypher/ast/query.h"
#include "cypher/checks/aggregate_functions.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::cypher::planner {

// True when an aggregate call sits where the walk looks: through operators, comparisons,
// function arguments, list and map literals, CASE, slices, comprehensions and quantifiers, but
// not inside IS NULL, string operators, subqueries, reduce or map projections.
bool is_aggregating_expr(const ast::Expr& expr);

// An ORDER BY expression in terms of the projection's input: variables naming an item's alias
// become a copy of that item's expression.
ast::Expr substitute_aliases(const ast::Expr& expr, const std::vector<ast::ProjectionItem>& items);

// An ORDER BY expression in terms of a projection already done: a sub-expression whose display
// text equals an item's becomes a variable naming that item's column.
ast::Expr substitute_projected_exprs(const ast::Expr& expr,
                                     const std::vector<ast::ProjectionItem>& items);

// The name of an item's column: alias, else source text, else the expression's text.
std::string column_name(const ast::ProjectionItem& item);

// The plan nodes of a WITH or RETURN over `input`; they never fail.
LogicalPlan plan_with(const ast::WithClause& with, LogicalPlan input);
LogicalPlan plan_return(const ast::ReturnClause& ret, LogicalPlan input);

}  // namespace lumivale::cypher::planner
