// Internal joints of the expression parser: the forms that the primary-expression dispatch
// hands over to, and the postfix loop. Other parsers use parser.h instead.
#pragma once

#include "cypher/ast/expr.h"
#include "cypher/parser/parser.h"

namespace lumivale::cypher {

// Index, slice, map projection, property access, dotted calls and label tests applied left to
// right, each replacing `current` by the larger expression.
void apply_postfix_operators(Parser& p, ast::Expr& current);

// all/any/none/single body; the cursor is on the `(` after the word.
ast::Expr parse_quantifier_body(Parser& p, ast::QuantifierKind kind);
// reduce body; the cursor is on the `(` after the word.
ast::Expr parse_reduce_body(Parser& p);
// [x IN list WHERE filter | map]; the cursor is on the `[`.
ast::Expr parse_list_comprehension(Parser& p);

}  // namespace lumivale::cypher
