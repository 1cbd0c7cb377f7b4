// The semantic step of compiling a statement: every single query is checked, then the UNION
// branches must agree on their column names and on UNION versus UNION ALL.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cypher/ast/statement.h"
#include "cypher/checks/check_context.h"

namespace lumivale::cypher::checks {

// Validates each single query of a query statement, then its UNION columns and flags; throws the
// first failure (Syntax, position 0). Other statements pass.
void check_union_columns(const ast::Statement& statement, const checks::CheckContext& context = {});

// The RETURN column names of a single query, as its result columns are named (alias, else the
// item as written, else its text); nothing without RETURN or for RETURN *.
std::optional<std::vector<std::string>> query_column_names(const ast::SingleQuery& query);

// The default column name of an unaliased expression: a, a.b.c, else the expression's text.
std::string projection_column_name(const ast::Expr& expr);

}  // namespace lumivale::cypher::checks
