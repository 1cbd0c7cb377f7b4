// Rules of projections: RETURN items, grouping with aggregates, ORDER BY against the projection,
// and constant SKIP and LIMIT. The WITH walk shares the grouping, SKIP/LIMIT and sort rules.
#pragma once

#include <string_view>
#include <vector>

#include "cypher/ast/query.h"
#include "cypher/checks/variable_scope.h"

namespace lumivale::cypher::checks {

// Checks a RETURN against the variables bound before it; throws the first broken rule. The
// scope is only read.
void check_return_clause(const ast::ReturnClause& ret, const VariableScope& scope);

// Throws "<keyword> must be a non-negative integer" for a negated integer or a float literal and
// "<keyword> must be a non-negative integer constant" when the expression reads a variable.
void check_skip_limit(const ast::Expr& expr, std::string_view keyword);

// True when the expression reads a variable through properties, operators and call arguments.
bool references_variable(const ast::Expr& expr);

// Throws "Variable `x` not defined" when a variable reached through property chains and call
// arguments is not in the scope.
void check_variables_defined(const ast::Expr& expr, const VariableScope& scope);

// When an item aggregates, every name an aggregating item reads outside aggregates must be a
// grouping key; throws the ambiguous-aggregation error otherwise.
void check_projection_grouping(const std::vector<ast::ProjectionItem>& items);

// After an aggregating projection only its columns are in scope: a sort key may read the output
// names, repeat an item's expression or call an aggregate an item computes; throws "Variable `x`
// not defined" for any other name it reads.
void check_order_after_aggregation(const std::vector<ast::SortItem>& order_by,
                                   const std::vector<ast::ProjectionItem>& items);

// True when some item's expression contains an aggregate (expr_contains_aggregate).
bool any_item_aggregates(const std::vector<ast::ProjectionItem>& items);

// True for a non-null literal, any negation of one, and a list made only of such (empty too).
bool is_literal_scalar(const ast::Expr& expr);

// The ORDER BY aggregate rules shared by RETURN and WITH: no aggregate sort key without an
// aggregating projection, and no aggregate sort key reading a non-grouped name.
void check_sort_aggregates(const std::vector<ast::SortItem>& order_by,
                           const std::vector<ast::ProjectionItem>& items,
                           bool projection_aggregates);

}  // namespace lumivale::cypher::checks
