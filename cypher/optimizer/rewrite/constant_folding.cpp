// Constant folding of Filter predicates. Only literal kinds whose comparison cannot depend on
// anything else are decided; a null on either side, or mixed kinds, is left for run time.
#include "cypher/optimizer/rewrite/constant_folding.h"

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cypher/ast/comparison.h"
#include "cypher/ast/binary_chain.h"
#include "cypher/eval/compare_values.h"
#include "cypher/optimizer/rewrite/rule_support.h"

namespace lumivale::cypher::optimizer {
namespace {

using Op = ast::ComparisonOperator;
using Kind = ast::Literal::Kind;

// The decided truth value of `a op b`, or none when the table leaves the pair alone.
std::optional<bool> compare_literals(const ast::Literal& a, Op op, const ast::Literal& b) {
  const Kind ka = a.kind();
  const Kind kb = b.kind();
  if (ka == Kind::Bool && kb == Kind::Bool) {
    if (op != Op::Eq && op != Op::Neq) return std::nullopt;
    const bool eq = std::get<bool>(a.value) == std::get<bool>(b.value);
    return op == Op::Eq ? eq : !eq;
  }
  if (ka == Kind::Integer && kb == Kind::Integer) {
    return ast::holds(op, std::get<std::int64_t>(a.value), std::get<std::int64_t>(b.value));
  }
  if (ka == Kind::Float && kb == Kind::Float) {
    // IEEE: NaN orders false, <> true
    return ast::holds(op, std::get<double>(a.value), std::get<double>(b.value));
  }
  // An integer against a float exactly, as at run time: rounding the integer to a double would
  // call 2^53 + 1 equal to 2^53.
  if ((ka == Kind::Integer && kb == Kind::Float) || (ka == Kind::Float && kb == Kind::Integer)) {
    const bool int_first = ka == Kind::Integer;
    const std::int64_t i = std::get<std::int64_t>((int_first ? a : b).value);
    const double d = std::get<double>((int_first ? b : a).value);
    if (std::isnan(d)) return op == Op::Neq;
    int o = static_cast<int>(eval::order_integer_float(i, d));
    if (!int_first) o = -o;
    return ast::holds(op, o, 0);
  }
  if (ka == Kind::String && kb == Kind::String) {
    // std::string compares as unsigned bytes through char_traits<char>::compare (memcmp).
    return ast::holds(op, std::get<std::string>(a.value), std::get<std::string>(b.value));
  }
  return std::nullopt;
}

ast::Expr bool_literal(bool b) { return ast::Literal::boolean(b); }

ast::Expr fold_binary(ast::BinaryOp b) {
  ast::Expr left = fold_constant_expr(std::move(*b.left));
  ast::Expr right = fold_constant_expr(std::move(*b.right));
  if (b.op == ast::BinaryOperator::And) {
    if (is_bool_literal(left, false) || is_bool_literal(right, false)) return bool_literal(false);
    if (is_bool_literal(left, true)) return right;
    if (is_bool_literal(right, true)) return left;
  } else if (b.op == ast::BinaryOperator::Or) {
    if (is_bool_literal(left, true) || is_bool_literal(right, true)) return bool_literal(true);
    if (is_bool_literal(left, false)) return right;
    if (is_bool_literal(right, false)) return left;
  }
  *b.left = std::move(left);
  *b.right = std::move(right);
  return b;
}

// As fold_binary on each BinaryOp of the tree the chain stands for, from the innermost out: the
// value so far is a literal only while no link is kept after `first`.
ast::Expr fold_chain(ast::BinaryChain c) {
  ast::Expr first = fold_constant_expr(std::move(*c.first));
  std::vector<std::pair<ast::BinaryOperator, ast::Expr>> kept;
  for (auto& [op, operand] : c.rest) {
    ast::Expr right = fold_constant_expr(std::move(operand));
    if (op == ast::BinaryOperator::And || op == ast::BinaryOperator::Or) {
      const bool decisive = op == ast::BinaryOperator::Or;
      const bool literal_so_far = kept.empty();
      if ((literal_so_far && is_bool_literal(first, decisive)) ||
          is_bool_literal(right, decisive)) {
        first = bool_literal(decisive);
        kept.clear();
        continue;
      }
      if (literal_so_far && is_bool_literal(first, !decisive)) {
        first = std::move(right);
        continue;
      }
      if (is_bool_literal(right, !decisive)) continue;
    }
    kept.emplace_back(op, std::move(right));
  }
  return ast::join_binary_chain(std::move(first), std::move(kept));
}

}  // namespace

ast::Expr fold_constant_expr(ast::Expr expr) {
  if (auto* b = expr.as<ast::BinaryOp>()) {
    if (!b->left || !b->right) return expr;
    return fold_binary(std::move(*b));
  }
  if (auto* c = expr.as<ast::BinaryChain>()) return fold_chain(std::move(*c));
  if (auto* u = expr.as<ast::UnaryOp>()) {
    if (u->op != ast::UnaryOperator::Not || !u->operand) return expr;
    ast::Expr operand = fold_constant_expr(std::move(*u->operand));
    if (const auto* lit = operand.as<ast::Literal>()) {
      if (lit->kind() == Kind::Null) return operand;
      if (lit->kind() == Kind::Bool) return bool_literal(!std::get<bool>(lit->value));
    }
    *u->operand = std::move(operand);
    return expr;
  }
  if (auto* c = expr.as<ast::Comparison>()) {
    if (!c->first) return expr;
    *c->first = fold_constant_expr(std::move(*c->first));
    for (auto& link : c->chain) link.second = fold_constant_expr(std::move(link.second));
    if (c->chain.size() == 1) {
      const auto* a = c->first->as<ast::Literal>();
      const auto* z = c->chain.front().second.as<ast::Literal>();
      if (a != nullptr && z != nullptr) {
        if (auto decided = compare_literals(*a, c->chain.front().first, *z)) {
          return bool_literal(*decided);
        }
      }
    }
    return expr;
  }
  return expr;
}

planner::LogicalPlan fold_filter_predicate(planner::LogicalPlan node) {
  auto* f = node.as<planner::Filter>();
  if (f == nullptr || !f->input) return node;
  f->predicate = fold_constant_expr(std::move(f->predicate));
  if (is_bool_literal(f->predicate, true)) return std::move(*f->input);
  return node;
}

}  // namespace lumivale::cypher::optimizer
