#include "cypher/checks/operand_types.h"

#include <string>

#include "cypher/checks/variable_scope.h"

namespace lumivale::cypher::checks {

using ast::Expr;

namespace {

// The static type name of an operand; only literals have one, and null has none.
std::optional<std::string_view> static_type_name(const Expr& e) {
  if (const auto* l = e.as<ast::Literal>()) {
    switch (l->kind()) {
      case ast::Literal::Kind::Null:
        return std::nullopt;
      case ast::Literal::Kind::Bool:
        return "BOOLEAN";
      case ast::Literal::Kind::Integer:
        return "INTEGER";
      case ast::Literal::Kind::Float:
        return "FLOAT";
      case ast::Literal::Kind::String:
        return "STRING";
    }
  }
  if (e.kind() == Expr::Kind::ListLiteral) return "LIST";
  if (e.kind() == Expr::Kind::MapLiteral) return "MAP";
  return std::nullopt;
}

bool is_numeric_name(std::string_view name) { return name == "INTEGER" || name == "FLOAT"; }

bool is_literal_of(const Expr& e, ast::Literal::Kind kind) {
  const auto* l = e.as<ast::Literal>();
  return l != nullptr && l->kind() == kind;
}

bool is_arithmetic(ast::BinaryOperator op) { return op <= ast::BinaryOperator::Pow; }

}  // namespace

void check_numeric_operands(const Expr& left, const Expr& right, ast::BinaryOperator op) {
  if (op == ast::BinaryOperator::Add) {
    for (const Expr* side : {&left, &right}) {
      if (is_literal_of(*side, ast::Literal::Kind::String) ||
          side->kind() == Expr::Kind::ListLiteral) {
        return;
      }
    }
  }
  const auto l = static_type_name(left);
  const auto r = static_type_name(right);
  if (!l || !r) return;
  if (!is_numeric_name(*l) || (!is_numeric_name(*r))) {
    throw check_failure("Type mismatch: expected numeric operands but got " + std::string(*l) +
                        " and " + std::string(*r));
  }
}

void check_boolean_operand(const Expr& operand) {
  const char* type = nullptr;
  if (const auto* l = operand.as<ast::Literal>()) {
    switch (l->kind()) {
      case ast::Literal::Kind::Integer:
        type = "Integer";
        break;
      case ast::Literal::Kind::Float:
        type = "Float";
        break;
      case ast::Literal::Kind::String:
        type = "String";
        break;
      default:
        break;
    }
  } else if (operand.kind() == Expr::Kind::ListLiteral) {
    type = "List";
  } else if (operand.kind() == Expr::Kind::MapLiteral) {
    type = "Map";
  }
  if (type != nullptr) {
    throw check_failure(std::string("Type mismatch: expected Boolean but was ") + type);
  }
}

std::optional<std::string_view> uniform_literal_list_type(const Expr& expr) {
  const auto* list = expr.as<ast::ListLiteral>();
  if (list == nullptr || list->elements.empty()) return std::nullopt;
  const auto first = static_type_name(list->elements.front());
  if (!first || is_numeric_name(*first)) return std::nullopt;
  for (const auto& element : list->elements) {
    if (static_type_name(element) != first) return std::nullopt;
  }
  return first;
}

bool uses_variable_as_arithmetic_operand(const Expr& expr, std::string_view variable) {
  auto is_the_variable = [&](const Expr& e) {
    const auto* v = e.as<ast::Variable>();
    return v != nullptr && v->name == variable;
  };
  switch (expr.kind()) {
    case Expr::Kind::BinaryOp: {
      const auto& b = *expr.as<ast::BinaryOp>();
      if (is_arithmetic(b.op) && (is_the_variable(*b.left) || is_the_variable(*b.right))) {
        return true;
      }
      return uses_variable_as_arithmetic_operand(*b.left, variable) ||
             uses_variable_as_arithmetic_operand(*b.right, variable);
    }
    case Expr::Kind::BinaryChain: {
      // Past the first link the left operand is a BinaryOp tree, never the variable itself.
      const auto& c = *expr.as<ast::BinaryChain>();
      if (is_arithmetic(c.rest.front().first) && is_the_variable(*c.first)) return true;
      if (uses_variable_as_arithmetic_operand(*c.first, variable)) return true;
      for (const auto& [op, operand] : c.rest) {
        if (is_arithmetic(op) && is_the_variable(operand)) return true;
        if (uses_variable_as_arithmetic_operand(operand, variable)) return true;
      }
      return false;
    }
    case Expr::Kind::UnaryOp:
      return uses_variable_as_arithmetic_operand(*expr.as<ast::UnaryOp>()->operand, variable);
    case Expr::Kind::Comparison: {
      const auto& c = *expr.as<ast::Comparison>();
      if (uses_variable_as_arithmetic_operand(*c.first, variable)) return true;
      for (const auto& link : c.chain) {
        if (uses_variable_as_arithmetic_operand(link.second, variable)) return true;
      }
      return false;
    }
    default:
      return false;
  }
}

}  // namespace lumivale::cypher::checks
