// The text that names an expression where it has no alias: result columns of aggregating
// projections and the keys under which aggregate results are stored and found again. Two
// expressions with one text are treated as one expression, so the form is fixed exactly.
#pragma once

#include <string>

#include "cypher/ast/expr.h"

namespace lumivale::cypher::ast {

// The expression's short text: no parentheses anywhere, strings unescaped between double quotes,
// floats as shortest positional digits, well-known function names in their canonical spelling,
// calls without arguments as name(*), and "expr" for kinds without a short form. Never fails.
std::string expr_to_text(const ast::Expr& expr);

// Appends a literal as it is written back: null, true/false, integer digits, floats as shortest
// positional digits, and strings unescaped between two `quote` characters.
void append_literal_text(const ast::Literal& literal, char quote, std::string& out);

}  // namespace lumivale::cypher::ast
