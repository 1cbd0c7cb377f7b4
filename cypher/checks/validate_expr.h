// The expression check of the semantic pass: variables in scope, literal operand types, property
// access on values that have no properties, aggregates and function names.
#pragma once

#include "cypher/ast/expr.h"
#include "cypher/checks/variable_scope.h"

namespace lumivale::cypher::checks {

// Checks the expression against the scope; throws the first broken rule's CypherError. The
// scope is only read; comprehensions bind their variables in private copies.
void validate_expr(const ast::Expr& expr, const VariableScope& scope);

// True when a bare pattern predicate stands in a non-boolean position. `boolean_position` tells
// whether `expr` itself stands where a boolean is expected.
bool contains_pattern_predicate(const ast::Expr& expr, bool boolean_position);

}  // namespace lumivale::cypher::checks
