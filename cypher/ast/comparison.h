// Comparison operators seen from the other side, and comparisons of a relationship's type.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "cypher/ast/expr.h"

namespace lumivale::cypher::ast {

// The operator that keeps `a op b` true when its operands change places (`a < b` is `b > a`).
inline ComparisonOperator mirrored(ComparisonOperator op) {
  switch (op) {
    case ComparisonOperator::Lt:
      return ComparisonOperator::Gt;
    case ComparisonOperator::Lte:
      return ComparisonOperator::Gte;
    case ComparisonOperator::Gt:
      return ComparisonOperator::Lt;
    case ComparisonOperator::Gte:
      return ComparisonOperator::Lte;
    default:
      return op;
  }
}

// Whether `a op b` holds for two values of one totally ordered kind (`<>` as not `=`).
template <class T>
bool holds(ComparisonOperator op, const T& a, const T& b) {
  switch (op) {
    case ComparisonOperator::Eq:
      return a == b;
    case ComparisonOperator::Neq:
      return !(a == b);
    case ComparisonOperator::Lt:
      return a < b;
    case ComparisonOperator::Lte:
      return a <= b;
    case ComparisonOperator::Gt:
      return a > b;
    case ComparisonOperator::Gte:
      return a >= b;
  }
  return false;
}

// The name `e` compares the type of relationship `rel` with, type(rel) = 'T' or type(rel) <> 'T'
// either way round, and whether by = (else <>); none for any other expression. Function names
// are stored in lower case.
inline const std::string* compared_type_name(const Expr& e, std::string_view rel, bool& equal) {
  const auto* c = e.as<Comparison>();
  if (c == nullptr || c->chain.size() != 1) return nullptr;
  const ComparisonOperator op = c->chain.front().first;
  if (op != ComparisonOperator::Eq && op != ComparisonOperator::Neq) return nullptr;
  const auto type_of_rel = [&](const Expr& side) {
    const auto* call = side.as<FunctionCall>();
    if (call == nullptr || call->name != "type" || call->distinct || call->args.size() != 1) {
      return false;
    }
    const auto* v = call->args[0].as<Variable>();
    return v != nullptr && v->name == rel;
  };
  const auto text = [](const Expr& side) -> const std::string* {
    const auto* l = side.as<Literal>();
    return l != nullptr ? std::get_if<std::string>(&l->value) : nullptr;
  };
  const Expr& left = *c->first;
  const Expr& right = c->chain.front().second;
  const std::string* name = type_of_rel(left)    ? text(right)
                            : type_of_rel(right) ? text(left)
                                                 : nullptr;
  if (name != nullptr) equal = op == ComparisonOperator::Eq;
  return name;
}

}  // namespace lumivale::cypher::ast
