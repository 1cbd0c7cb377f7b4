#include "cypher/checks/validate_expr.h"

#include <algorithm>
#include <memory>
#include <string>

#include "cypher/ast/query.h"
#include "cypher/checks/aggregate_functions.h"
#include "cypher/checks/aggregation.h"
#include "cypher/checks/function_catalogue.h"
#include "cypher/checks/operand_types.h"
#include "cypher/checks/validate_query.h"

namespace lumivale::cypher::checks {

using ast::Expr;

namespace {

[[noreturn]] void fail_not_defined(const std::string& name) {
  throw check_failure("Variable `" + name + "` not defined");
}

void check_property_object(const Expr& object, const VariableScope& scope) {
  static const char* const kNoProperties =
      "Type mismatch: property access requires a node, relationship, or map";
  if (const auto* l = object.as<ast::Literal>()) {
    if (l->kind() != ast::Literal::Kind::Null) throw check_failure(kNoProperties);
    return;
  }
  if (object.kind() == Expr::Kind::ListLiteral) throw check_failure(kNoProperties);
  if (const auto* v = object.as<ast::Variable>()) {
    const auto kind = string_key_map_get(scope, v->name);
    if (kind == BindingKind::LiteralScalar) throw check_failure(kNoProperties);
    if (kind == BindingKind::Path) {
      throw check_failure("Type mismatch: property access on a path is not allowed");
    }
  }
}

void check_function_rules(const ast::FunctionCall& f, const VariableScope& scope) {
  if (f.args.size() == 1) {
    const Expr& arg = f.args.front();
    if (const auto* v = arg.as<ast::Variable>()) {
      if (const auto kind = string_key_map_get(scope, v->name)) {
        if (f.name == "labels" && *kind == BindingKind::Path) {
          throw check_failure("Type mismatch: expected Node but got Path");
        }
        if (f.name == "length" &&
            (*kind == BindingKind::Node || *kind == BindingKind::Relationship)) {
          throw check_failure("Type mismatch: expected String, Path, or List but got " +
                              std::string(binding_kind_name(*kind)));
        }
        if (f.name == "type" && *kind == BindingKind::Node) {
          throw check_failure("Type mismatch: expected Relationship but got Node");
        }
        if (f.name == "size" && *kind == BindingKind::Path) {
          throw check_failure("Type mismatch: expected String or List but got Path");
        }
      }
    }
    if (f.name == "size" && arg.kind() == Expr::Kind::PatternPredicate) {
      throw check_failure("Type mismatch: expected String or List but got pattern predicate");
    }
    if (f.name == "properties") {
      const char* type = nullptr;
      if (arg.kind() == Expr::Kind::ListLiteral) {
        type = "LIST";
      } else if (const auto* l = arg.as<ast::Literal>()) {
        switch (l->kind()) {
          case ast::Literal::Kind::Bool:
            type = "BOOLEAN";
            break;
          case ast::Literal::Kind::Integer:
            type = "INTEGER";
            break;
          case ast::Literal::Kind::Float:
            type = "FLOAT";
            break;
          case ast::Literal::Kind::String:
            type = "STRING";
            break;
          case ast::Literal::Kind::Null:
            break;
        }
      }
      if (type != nullptr) {
        throw check_failure(
            std::string("Type mismatch: expected Node, Relationship, or Map but got ") + type);
      }
    }
  }
  if (checks::is_aggregate_function(f.name)) {
    for (const auto& arg : f.args) {
      if (expr_contains_aggregate(arg)) {
        throw check_failure("Can't use aggregate functions inside of aggregate functions.");
      }
      if (calls_nondeterministic_function(arg)) {
        throw check_failure("Can't use non-constant expression with an aggregation function");
      }
    }
  }
  if (!is_accepted_function(f.name)) throw check_failure("Unknown function: " + f.name);
}

// Every named node and relationship of a bare pattern must already be bound, strict or not.
void check_pattern_variables(const ast::MatchClause& match, const VariableScope& scope) {
  auto require = [&](const std::optional<std::string>& name) {
    if (name && !string_key_map_contains(scope, *name)) fail_not_defined(*name);
  };
  for (const auto& part : match.pattern.parts) {
    require(part.element.node.variable);
    for (const auto& step : part.element.chain) {
      require(step.rel.variable);
      require(step.node.variable);
    }
  }
}

void add_if_absent(VariableScope& scope, const std::optional<std::string>& name, BindingKind kind) {
  if (name && !string_key_map_contains(scope, *name)) scope.bind(*name, kind);
}

// Records the names in scope at a subquery expression; an expression checked twice keeps both
// sets' names. False when the expression was already checked with every one of these names (its
// body need not be walked again).
bool note_outer_scope(ast::OuterScope& field, const VariableScope& scope) {
  std::vector<std::string> names;
  names.reserve(scope.size() + (field ? field->size() : 0));
  for (const VariableScope::Entry& entry : scope.entries()) names.push_back(entry.first);
  if (field) names.insert(names.end(), field->begin(), field->end());
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  if (field && *field == names) return false;
  field = std::make_shared<const std::vector<std::string>>(std::move(names));
  return true;
}

// Checks a subquery expression's body once per set of names in scope around it: a body that is
// one MATCH, or a whole query.
template <class Subquery>
void check_subquery_body(const Subquery& e, const VariableScope& scope) {
  if (!note_outer_scope(e.outer_scope, scope)) return;
  if constexpr (requires { e.match; }) {
    validate_subquery_match(*e.match, scope);
  } else {
    validate_subquery_body(*e.query, scope);
  }
}

}  // namespace

void validate_expr(const Expr& expr, const VariableScope& scope) {
  switch (expr.kind()) {
    case Expr::Kind::Literal:
    case Expr::Kind::Parameter:
      return;
    case Expr::Kind::Variable: {
      const auto& name = expr.as<ast::Variable>()->name;
      if (scope.strict && !string_key_map_contains(scope, name)) fail_not_defined(name);
      return;
    }
    case Expr::Kind::Property: {
      const auto& p = *expr.as<ast::Property>();
      validate_expr(*p.object, scope);
      check_property_object(*p.object, scope);
      return;
    }
    case Expr::Kind::BinaryOp: {
      const auto& b = *expr.as<ast::BinaryOp>();
      validate_expr(*b.left, scope);
      validate_expr(*b.right, scope);
      if (b.op <= ast::BinaryOperator::Pow) {
        check_numeric_operands(*b.left, *b.right, b.op);
      } else if (b.op >= ast::BinaryOperator::And) {
        check_boolean_operand(*b.left);
        check_boolean_operand(*b.right);
      }
      return;
    }
    case Expr::Kind::BinaryChain: {
      // In the order of the BinaryOp tree the chain stands for; past the first link the left
      // operand is such a tree, never a literal, so only the right one can fail the checks.
      const auto& c = *expr.as<ast::BinaryChain>();
      validate_expr(*c.first, scope);
      const Expr* left = c.first.get();
      for (const auto& [op, right] : c.rest) {
        validate_expr(right, scope);
        if (op <= ast::BinaryOperator::Pow) {
          if (left != nullptr) check_numeric_operands(*left, right, op);
        } else if (op >= ast::BinaryOperator::And) {
          if (left != nullptr) check_boolean_operand(*left);
          check_boolean_operand(right);
        }
        left = nullptr;
      }
      return;
    }
    case Expr::Kind::UnaryOp: {
      const auto& u = *expr.as<ast::UnaryOp>();
      validate_expr(*u.operand, scope);
      if (u.op == ast::UnaryOperator::Not) check_boolean_operand(*u.operand);
      return;
    }
    case Expr::Kind::Comparison: {
      const auto& c = *expr.as<ast::Comparison>();
      validate_expr(*c.first, scope);
      for (const auto& link : c.chain) validate_expr(link.second, scope);
      return;
    }
    case Expr::Kind::FunctionCall: {
      const auto& f = *expr.as<ast::FunctionCall>();
      for (const auto& arg : f.args) validate_expr(arg, scope);
      check_function_rules(f, scope);
      return;
    }
    case Expr::Kind::ListLiteral:
      for (const auto& e : expr.as<ast::ListLiteral>()->elements) validate_expr(e, scope);
      return;
    case Expr::Kind::MapLiteral:
      for (const auto& entry : expr.as<ast::MapLiteral>()->entries) {
        validate_expr(entry.second, scope);
      }
      return;
    case Expr::Kind::Case: {
      const auto& c = *expr.as<ast::Case>();
      if (c.operand) validate_expr(*c.operand, scope);
      for (const auto& arm : c.whens) {
        validate_expr(arm.first, scope);
        validate_expr(arm.second, scope);
      }
      if (c.else_expr) validate_expr(*c.else_expr, scope);
      return;
    }
    case Expr::Kind::In: {
      const auto& in = *expr.as<ast::In>();
      validate_expr(*in.element, scope);
      validate_expr(*in.list, scope);
      const auto* l = in.list->as<ast::Literal>();
      if ((l != nullptr && l->kind() != ast::Literal::Kind::Null) ||
          in.list->kind() == Expr::Kind::MapLiteral) {
        throw check_failure("IN requires a list on the right side");
      }
      return;
    }
    case Expr::Kind::IsNull:
      validate_expr(*expr.as<ast::IsNull>()->operand, scope);
      return;
    case Expr::Kind::IsNotNull:
      validate_expr(*expr.as<ast::IsNotNull>()->operand, scope);
      return;
    case Expr::Kind::IsTyped:
      validate_expr(*expr.as<ast::IsTyped>()->expr, scope);
      return;
    case Expr::Kind::StringOp: {
      const auto& s = *expr.as<ast::StringOp>();
      validate_expr(*s.left, scope);
      validate_expr(*s.right, scope);
      return;
    }
    case Expr::Kind::ListIndex: {
      const auto& i = *expr.as<ast::ListIndex>();
      validate_expr(*i.subject, scope);
      validate_expr(*i.index, scope);
      return;
    }
    case Expr::Kind::ListSlice: {
      const auto& s = *expr.as<ast::ListSlice>();
      validate_expr(*s.subject, scope);
      if (s.from) validate_expr(*s.from, scope);
      if (s.to) validate_expr(*s.to, scope);
      return;
    }
    case Expr::Kind::ListComprehension: {
      const auto& c = *expr.as<ast::ListComprehension>();
      validate_expr(*c.list_expr, scope);
      if (c.map_expr && expr_contains_aggregate(*c.map_expr)) {
        throw check_failure("Can't use aggregate functions inside of list comprehensions");
      }
      VariableScope inner = copy_variable_scope(scope);
      inner.bind(c.variable, BindingKind::Scalar);
      if (c.filter) validate_expr(*c.filter, inner);
      if (c.map_expr) validate_expr(*c.map_expr, inner);
      return;
    }
    case Expr::Kind::QuantifierExpr: {
      const auto& q = *expr.as<ast::QuantifierExpr>();
      validate_expr(*q.list_expr, scope);
      if (const auto type = uniform_literal_list_type(*q.list_expr)) {
        if (q.predicate && uses_variable_as_arithmetic_operand(*q.predicate, q.variable)) {
          throw check_failure("Type mismatch: expected numeric operands but got " +
                              std::string(*type) + " and INTEGER");
        }
      }
      VariableScope inner = copy_variable_scope(scope);
      inner.bind(q.variable, BindingKind::Scalar);
      if (q.predicate) validate_expr(*q.predicate, inner);
      return;
    }
    case Expr::Kind::PatternPredicate:
      note_outer_scope(expr.as<ast::PatternPredicate>()->outer_scope, scope);
      check_pattern_variables(*expr.as<ast::PatternPredicate>()->match, scope);
      return;
    case Expr::Kind::PatternComprehension: {
      const auto& pc = *expr.as<ast::PatternComprehension>();
      note_outer_scope(pc.outer_scope, scope);
      VariableScope inner = copy_variable_scope(scope);
      if (pc.variable) inner.bind(*pc.variable, BindingKind::Path);
      for (const auto& part : pc.match_clause->pattern.parts) {
        add_if_absent(inner, part.element.node.variable, BindingKind::Node);
        for (const auto& step : part.element.chain) {
          add_if_absent(inner, step.rel.variable, BindingKind::Relationship);
          add_if_absent(inner, step.node.variable, BindingKind::Node);
        }
      }
      if (pc.match_clause->where_clause) validate_expr(*pc.match_clause->where_clause, inner);
      if (pc.projection) validate_expr(*pc.projection, inner);
      return;
    }
    case Expr::Kind::Reduce: {
      // Accumulator and element hold arbitrary values, as a comprehension's variable does.
      const auto& r = *expr.as<ast::Reduce>();
      validate_expr(*r.initial, scope);
      validate_expr(*r.list_expr, scope);
      VariableScope inner = copy_variable_scope(scope);
      inner.bind(r.accumulator, BindingKind::Scalar);
      inner.bind(r.variable, BindingKind::Scalar);
      validate_expr(*r.update_expr, inner);
      return;
    }
    case Expr::Kind::MapProjection: {
      const auto& m = *expr.as<ast::MapProjection>();
      validate_expr(*m.expr, scope);
      for (const auto& entry : m.literal_entries) validate_expr(entry.second, scope);
      return;
    }
    case Expr::Kind::ExistentialSubquery:
      check_subquery_body(*expr.as<ast::ExistentialSubquery>(), scope);
      return;
    case Expr::Kind::FullExistentialSubquery:
      check_subquery_body(*expr.as<ast::FullExistentialSubquery>(), scope);
      return;
    case Expr::Kind::CountSubquery:
      check_subquery_body(*expr.as<ast::CountSubquery>(), scope);
      return;
    case Expr::Kind::CollectSubquery:
      check_subquery_body(*expr.as<ast::CollectSubquery>(), scope);
      return;
  }
}

bool contains_pattern_predicate(const Expr& expr, bool boolean_position) {
  switch (expr.kind()) {
    case Expr::Kind::PatternPredicate:
      return !boolean_position;
    case Expr::Kind::BinaryOp: {
      const auto& b = *expr.as<ast::BinaryOp>();
      const bool logical = b.op >= ast::BinaryOperator::And;
      return contains_pattern_predicate(*b.left, logical) ||
             contains_pattern_predicate(*b.right, logical);
    }
    case Expr::Kind::BinaryChain: {
      const auto& c = *expr.as<ast::BinaryChain>();
      if (contains_pattern_predicate(*c.first, c.rest.front().first >= ast::BinaryOperator::And)) {
        return true;
      }
      for (const auto& [op, operand] : c.rest) {
        if (contains_pattern_predicate(operand, op >= ast::BinaryOperator::And)) return true;
      }
      return false;
    }
    case Expr::Kind::UnaryOp: {
      const auto& u = *expr.as<ast::UnaryOp>();
      return contains_pattern_predicate(*u.operand, u.op == ast::UnaryOperator::Not);
    }
    case Expr::Kind::Property:
      return contains_pattern_predicate(*expr.as<ast::Property>()->object, false);
    case Expr::Kind::IsNull:
      return contains_pattern_predicate(*expr.as<ast::IsNull>()->operand, false);
    case Expr::Kind::IsNotNull:
      return contains_pattern_predicate(*expr.as<ast::IsNotNull>()->operand, false);
    case Expr::Kind::Comparison: {
      const auto& c = *expr.as<ast::Comparison>();
      if (contains_pattern_predicate(*c.first, false)) return true;
      for (const auto& link : c.chain) {
        if (contains_pattern_predicate(link.second, false)) return true;
      }
      return false;
    }
    case Expr::Kind::FunctionCall:
      for (const auto& arg : expr.as<ast::FunctionCall>()->args) {
        if (contains_pattern_predicate(arg, false)) return true;
      }
      return false;
    case Expr::Kind::ListLiteral:
      for (const auto& e : expr.as<ast::ListLiteral>()->elements) {
        if (contains_pattern_predicate(e, false)) return true;
      }
      return false;
    case Expr::Kind::Case: {
      const auto& c = *expr.as<ast::Case>();
      if (c.operand && contains_pattern_predicate(*c.operand, false)) return true;
      const bool searched = !c.operand;
      for (const auto& arm : c.whens) {
        if (contains_pattern_predicate(arm.first, searched)) return true;
        if (contains_pattern_predicate(arm.second, false)) return true;
      }
      return c.else_expr && contains_pattern_predicate(*c.else_expr, false);
    }
    case Expr::Kind::ListComprehension: {
      const auto& c = *expr.as<ast::ListComprehension>();
      return contains_pattern_predicate(*c.list_expr, false) ||
             (c.filter && contains_pattern_predicate(*c.filter, true)) ||
             (c.map_expr && contains_pattern_predicate(*c.map_expr, false));
    }
    default:
      return false;
  }
}

}  // namespace lumivale::cypher::checks
