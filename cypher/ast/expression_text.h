// Short texts of expressions and floats as users see them: the column name of an unnamed
// projection item, and the plain float-to-text conversion of values.
#pragma once

#include <string>

#include "cypher/ast/expr.h"
#include "cypher/ast/query.h"

namespace lumivale::cypher::ast {

// The column name of an expression: n.name, count(*), a + b * c (never parenthesised), "expr"
// for the kinds that have no short text (parameters, lists, CASE, subqueries, ...).
std::string expression_text(const ast::Expr& expr);

// The column an item fills: its alias, else its text as written, else the expression's text.
std::string item_column_name(const ast::ProjectionItem& item);

// The shortest decimal digits that read back as exactly `value`, always positional: "3" for 3.0,
// "0.0000001" for 1e-7, every digit of 1e20; "-0" for negative zero; "NaN", "inf", "-inf".
std::string float_to_string(double value);

}  // namespace lumivale::cypher::ast
