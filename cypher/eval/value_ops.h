// The value operators of the expression language: three-valued equality, ordering comparisons,
// arithmetic with checked 64-bit integers, concatenation, exponentiation and exclusive or. Every
// operator answers null as soon as an operand is null; errors are CypherError of kind Type.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "cypher/ast/expr.h"
#include "cypher/cypher_value.h"

namespace lumivale::cypher::eval {

// Null, or Bool: NaN is unequal to everything; lists and maps element-wise with remembered nulls;
// everything else by values_equal.
CypherValue eval_equality(const CypherValue& left, const CypherValue& right);
// The same as an optional (none = null), for callers that branch on it.
std::optional<bool> equality(const CypherValue& left, const CypherValue& right);

// Null, or Bool; Eq and Neq use equality, the ordering operators compare within one class of
// kinds (numbers, strings, booleans, lists, each temporal kind, ...) and answer null across.
CypherValue eval_comparison(const CypherValue& left, ast::ComparisonOperator op,
                            const CypherValue& right);
std::optional<bool> comparison(const CypherValue& left, ast::ComparisonOperator op,
                               const CypherValue& right);

// + - * / % ^ || XOR (AND and OR are the evaluator's, which short-circuits them). Throws the Type
// errors "long overflow", "division by zero", "integer division overflow", "modulo by zero",
// "integer modulo overflow", "cannot add X and Y", "numeric operation on X and Y",
// "cannot exponentiate X", "cannot exponentiate by X" and the || operand error.
CypherValue eval_binary_op(const CypherValue& left, ast::BinaryOperator op,
                           const CypherValue& right);

// left + right when the caller gives up `left`: a list that the sum extends is extended in place
// rather than copied (a reduce step that appends to its accumulator). The same value, limits and
// errors as eval_binary_op's Add.
CypherValue eval_add_taking_left(CypherValue left, const CypherValue& right);
// As eval_add_taking_left, and a text that the sum extends grows in place too, so that a long
// chain of additions costs its length rather than its square. The same value and errors; the
// memory limit is tested as the buffer grows.
CypherValue eval_add_extending_left(CypherValue left, const CypherValue& right);

// The text a boolean or number contributes to a string concatenation: "true", "-12", and floats
// in their shortest round-trip digits, positional, without a point when integral ("1", "1.5").
void append_concat_text(std::string& out, const CypherValue& value);

// Throws the Type error `message` (kept out of line so the checked operations inline well).
[[noreturn]] void throw_type_error(const char* message);

// Integer arithmetic that never wraps; each throws the Type error of its operator.
inline std::int64_t checked_add(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r)) throw_type_error("long overflow");
  return r;
}
inline std::int64_t checked_sub(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) throw_type_error("long overflow");
  return r;
}
inline std::int64_t checked_mul(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) throw_type_error("long overflow");
  return r;
}
inline std::int64_t checked_div(std::int64_t a, std::int64_t b) {
  if (b == 0) throw_type_error("division by zero");
  if (b == -1 && a == std::numeric_limits<std::int64_t>::min()) {
    throw_type_error("integer division overflow");
  }
  return a / b;
}
inline std::int64_t checked_mod(std::int64_t a, std::int64_t b) {
  if (b == 0) throw_type_error("modulo by zero");
  if (b == -1 && a == std::numeric_limits<std::int64_t>::min()) {
    throw_type_error("integer modulo overflow");
  }
  return a % b;
}

}  // namespace lumivale::cypher::eval
