#include "cypher/checks/update_checks.h"

#include <string>

#include "cypher/checks/validate_expr.h"

namespace lumivale::cypher::checks {

using ast::Expr;

void check_create_node(const ast::NodePattern& node, VariableScope& scope, bool standalone) {
  if (node.variable) {
    const std::string& v = *node.variable;
    const auto kind = string_key_map_get(scope, v);
    if (!kind) {
      scope.bind(v, BindingKind::Node);
    } else if (*kind == BindingKind::Relationship || *kind == BindingKind::Path) {
      throw check_failure("Variable `" + v + "` already declared as " +
                          std::string(binding_kind_name(*kind)) + ", cannot use as Node in CREATE");
    } else if (*kind == BindingKind::LiteralScalar || *kind == BindingKind::MapScalar) {
      throw check_failure("Variable `" + v +
                          "` already declared as Scalar, cannot use as Node in CREATE");
    } else if (*kind == BindingKind::Node && standalone) {
      throw check_failure("Variable `" + v +
                          "` already bound, cannot create a standalone node in CREATE");
    } else if (!node.labels.empty() || node.properties) {
      throw check_failure("Variable `" + v +
                          "` already bound, cannot rebind with new labels or properties in CREATE");
    }
  }
  if (node.properties) validate_expr(*node.properties, scope);
}

void check_merge_node(const ast::NodePattern& node, VariableScope& scope) {
  if (node.variable) {
    const std::string& v = *node.variable;
    if (string_key_map_get(scope, v) == BindingKind::Node && !node.labels.empty()) {
      throw check_failure("Variable `" + v + "` already bound; cannot add labels in MERGE");
    }
    declare_variable(scope, v, BindingKind::Node);
  }
  if (node.properties) validate_expr(*node.properties, scope);
}

namespace {

const std::string& set_target(const ast::SetItem& item) {
  switch (item.kind()) {
    case ast::SetItem::Kind::Property:
      return std::get<ast::SetProperty>(item.node).target.expr_or_var;
    case ast::SetItem::Kind::AllProperties:
      return std::get<ast::SetAllProperties>(item.node).variable;
    case ast::SetItem::Kind::MergeProperties:
      return std::get<ast::SetMergeProperties>(item.node).variable;
    case ast::SetItem::Kind::Label:
      return std::get<ast::LabelUpdate>(item.node).variable;
    case ast::SetItem::Kind::DynamicProperty:
      break;
  }
  return std::get<ast::SetDynamicProperty>(item.node).variable;
}

void check_set_value(const Expr& value, const VariableScope& scope) {
  validate_expr(value, scope);
  if (contains_pattern_predicate(value, false)) {
    throw check_failure("Pattern expressions are not allowed in a SET clause (wrap in exists())");
  }
}

}  // namespace

void check_set_items(const std::vector<ast::SetItem>& items, const VariableScope& scope) {
  for (const auto& item : items) {
    const std::string& target = set_target(item);
    if (scope.strict && !string_key_map_contains(scope, target)) {
      throw check_failure("Variable `" + target + "` not defined");
    }
    switch (item.kind()) {
      case ast::SetItem::Kind::Property:
        check_set_value(std::get<ast::SetProperty>(item.node).value, scope);
        break;
      case ast::SetItem::Kind::AllProperties:
        check_set_value(std::get<ast::SetAllProperties>(item.node).map, scope);
        break;
      case ast::SetItem::Kind::MergeProperties:
        check_set_value(std::get<ast::SetMergeProperties>(item.node).map, scope);
        break;
      case ast::SetItem::Kind::DynamicProperty: {
        const auto& d = std::get<ast::SetDynamicProperty>(item.node);
        validate_expr(d.key, scope);
        validate_expr(d.value, scope);
        break;
      }
      case ast::SetItem::Kind::Label:
        break;
    }
  }
}

bool is_non_deletable_literal(const Expr& expr) {
  if (const auto* l = expr.as<ast::Literal>()) {
    return l->kind() == ast::Literal::Kind::Integer || l->kind() == ast::Literal::Kind::Float ||
           l->kind() == ast::Literal::Kind::String;
  }
  if (const auto* u = expr.as<ast::UnaryOp>()) {
    return u->op == ast::UnaryOperator::Neg && is_non_deletable_literal(*u->operand);
  }
  if (const auto* b = expr.as<ast::BinaryOp>()) {
    return b->op <= ast::BinaryOperator::Pow && is_non_deletable_literal(*b->left) &&
           is_non_deletable_literal(*b->right);
  }
  if (const auto* c = expr.as<ast::BinaryChain>()) {
    if (!is_non_deletable_literal(*c->first)) return false;
    for (const auto& [op, operand] : c->rest) {
      if (op > ast::BinaryOperator::Pow || !is_non_deletable_literal(operand)) return false;
    }
    return true;
  }
  return false;
}

}  // namespace lumivale::cypher::checks
