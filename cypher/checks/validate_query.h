// The semantic pass over one single query: carries the variable scope from clause to clause,
// replaces it at every WITH, and applies the projection and clause rules before planning.
#pragma once

#include <string_view>
#include <vector>

#include "cypher/ast/query.h"
#include "cypher/ast/statement.h"
#include "cypher/checks/check_context.h"
#include "cypher/checks/variable_scope.h"

namespace lumivale::cypher::checks {

// Checks one single query from its first clause to its RETURN with a fresh scope; throws the
// first broken rule as a CypherError (Syntax, position 0).
void validate_single_query(const ast::SingleQuery& query, const CheckContext& context = {});

// Checks one clause against the scope of its place, sets the scope strict and adds the
// variables the clause introduces. `standalone` when the query is this CALL alone.
void validate_clause(const ast::Clause& clause, VariableScope& scope, bool standalone,
                     const CheckContext& context = {});

// The clauses after a SHOW listing, against the listing's `columns`: YIELD names only columns
// there are (else an error naming them), and WHERE, ORDER BY and RETURN read only what is in scope.
void validate_show_query(const ast::ShowQuery& show, const std::vector<std::string_view>& columns);

// The body of an EXISTS, COUNT or COLLECT expression, checked where it stands: every name of
// `outer` stays visible in it, and the names it binds stay its own.
void validate_subquery_match(const ast::MatchClause& match, const VariableScope& outer);
void validate_subquery_body(const ast::SingleQuery& body, const VariableScope& outer);

}  // namespace lumivale::cypher::checks
