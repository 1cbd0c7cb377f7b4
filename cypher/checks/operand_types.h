// Type errors visible in the query text alone: literal operands that cannot work with their
// arithmetic or boolean operator, and arithmetic on a quantifier variable over a literal list.
#pragma once

#include <optional>
#include <string_view>

#include "cypher/ast/expr.h"

namespace lumivale::cypher::checks {

// Throws "Type mismatch: expected numeric operands but got L and R" for literal operands that
// cannot be numbers; `op` is one of Add to Pow.
void check_numeric_operands(const ast::Expr& left, const ast::Expr& right, ast::BinaryOperator op);

// Throws "Type mismatch: expected Boolean but was ..." for a number, string, list or map
// literal.
void check_boolean_operand(const ast::Expr& operand);

// BOOLEAN, STRING, LIST or MAP when the expression is a non-empty list literal whose elements
// all have that type; nothing otherwise.
std::optional<std::string_view> uniform_literal_list_type(const ast::Expr& expr);

// True when the variable itself is an operand of Add to Pow, searched through operators and
// comparison chains only.
bool uses_variable_as_arithmetic_operand(const ast::Expr& expr, std::string_view variable);

}  // namespace lumivale::cypher::checks
