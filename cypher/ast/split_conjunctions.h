// Splits a condition at its top-level ANDs, so each conjunct can be placed on its own.
#pragma once

#include <vector>

#include "cypher/ast/expr.h"

namespace lumivale::cypher::ast {

// Appends deep copies of the conjuncts of `expr` to `out`, in query-text order, whatever the
// nesting of the ANDs; OR, XOR and NOT are not split. `out` is never cleared.
void split_conjunctions(const ast::Expr& expr, std::vector<ast::Expr>& out);

}  // namespace lumivale::cypher::ast
