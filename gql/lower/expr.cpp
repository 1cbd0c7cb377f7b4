// Expressions: a node-for-node translation; parentheses leave no node, comparisons become chains
// of one link, function names reach the function library in lower case.
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <utility>
#include <vector>

#include "cypher/ast/binary_chain.h"
#include "gql/lower/lower.h"

namespace lumivale::gql::lower {
namespace {

thread_local std::uint64_t lowered_nodes = 0;

ast::Expr literal(ast::Literal l) { return ast::Expr{std::move(l)}; }

}  // namespace

void refuse(Span span, std::string message) {
  throw GqlFailure(GqlError{std::move(message), span.start, span.end, GqlErrorKind::Unsupported});
}

void count_lowered_node() {
  if (++lowered_nodes > kMaxLoweredNodes) refuse(Span{}, std::string(kTooLargeMessage));
}

void reset_lowered_node_count() { lowered_nodes = 0; }

ast::Expr make_binary_op(ast::Expr left, ast::BinaryOperator op, ast::Expr right) {
  return ast::Expr{ast::BinaryOp{ast::box(std::move(left)), op, ast::box(std::move(right))}};
}

ast::Expr make_comparison(ast::Expr first, ast::ComparisonOperator op, ast::Expr second) {
  ast::Comparison c;
  c.first = ast::box(std::move(first));
  c.chain.emplace_back(op, std::move(second));
  return ast::Expr{std::move(c)};
}

std::string lower_function_name(std::string_view name) {
  bool ascii = true;
  for (char ch : name) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
  std::string out;
  if (ascii) {
    out.assign(name);
    for (char& ch : out) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
  } else {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(name.data(), static_cast<std::int32_t>(name.size())));
    text.toLower(icu::Locale::getRoot());
    text.toUTF8String(out);
  }
  if (out == "trim") return "gql_trim";
  return out;
}

std::vector<ast::Expr> lower_exprs(const std::vector<Expr>& exprs) {
  std::vector<ast::Expr> out;
  out.reserve(exprs.size());
  for (const Expr& e : exprs) out.push_back(lower_expr(e));
  return out;
}

std::pair<ast::Expr, ast::Expr> lower_case_arm(const CaseArm& arm) {
  ast::Expr when = lower_expr(arm.when);
  ast::Expr then = lower_expr(arm.then);
  return {std::move(when), std::move(then)};
}

ast::ExprBox lower_optional_expr(const std::optional<Box<Expr>>& expr) {
  if (!expr) return nullptr;
  return ast::box(lower_expr(**expr));
}

std::optional<ast::Expr> lower_optional_expr(const std::optional<Expr>& expr) {
  if (!expr) return std::nullopt;
  return lower_expr(*expr);
}

// The operator of a chain's link; chains are never built of comparisons.
ast::BinaryOperator lower_chain_operator(BinaryOp op) {
  using B = ast::BinaryOperator;
  switch (op) {
    case BinaryOp::Xor:
      return B::Xor;
    case BinaryOp::And:
      return B::And;
    case BinaryOp::Add:
      return B::Add;
    case BinaryOp::Sub:
      return B::Sub;
    case BinaryOp::Mul:
      return B::Mul;
    case BinaryOp::Div:
      return B::Div;
    case BinaryOp::Mod:
      return B::Mod;
    case BinaryOp::Concat:
      return B::Concat;
    default:
      return B::Or;
  }
}

ast::Expr lower_expr(const Expr& input) {
  const Expr* e = &input;
  // Parentheses are transparent: the tree's shape already holds the grouping.
  while (const auto* paren = e->as<expr::Paren>()) e = &*paren->inner;
  count_lowered_node();
  return std::visit(
      [](const auto& n) -> ast::Expr {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, expr::IntegerLit>) {
          return literal(ast::Literal::integer(n.value));
        } else if constexpr (std::is_same_v<T, expr::FloatLit>) {
          return literal(ast::Literal::floating(n.value));
        } else if constexpr (std::is_same_v<T, expr::StringLit>) {
          return literal(ast::Literal::string(n.value));
        } else if constexpr (std::is_same_v<T, expr::BoolLit>) {
          return literal(ast::Literal::boolean(n.value));
        } else if constexpr (std::is_same_v<T, expr::NullLit>) {
          return literal(ast::Literal::null());
        } else if constexpr (std::is_same_v<T, expr::Variable>) {
          return ast::Expr{ast::Variable{n.name}};
        } else if constexpr (std::is_same_v<T, expr::Parameter>) {
          return ast::Expr{ast::Parameter{n.name}};
        } else if constexpr (std::is_same_v<T, expr::Property>) {
          return ast::Expr{ast::Property{ast::box(lower_expr(*n.base)), n.name}};
        } else if constexpr (std::is_same_v<T, expr::Binary>) {
          ast::Expr lhs = lower_expr(*n.lhs);
          ast::Expr rhs = lower_expr(*n.rhs);
          using B = ast::BinaryOperator;
          using C = ast::ComparisonOperator;
          switch (n.op) {
            case BinaryOp::Or: return make_binary_op(std::move(lhs), B::Or, std::move(rhs));
            case BinaryOp::Xor: return make_binary_op(std::move(lhs), B::Xor, std::move(rhs));
            case BinaryOp::And: return make_binary_op(std::move(lhs), B::And, std::move(rhs));
            case BinaryOp::Eq: return make_comparison(std::move(lhs), C::Eq, std::move(rhs));
            case BinaryOp::Neq: return make_comparison(std::move(lhs), C::Neq, std::move(rhs));
            case BinaryOp::Lt: return make_comparison(std::move(lhs), C::Lt, std::move(rhs));
            case BinaryOp::Lte: return make_comparison(std::move(lhs), C::Lte, std::move(rhs));
            case BinaryOp::Gt: return make_comparison(std::move(lhs), C::Gt, std::move(rhs));
            case BinaryOp::Gte: return make_comparison(std::move(lhs), C::Gte, std::move(rhs));
            case BinaryOp::Add: return make_binary_op(std::move(lhs), B::Add, std::move(rhs));
            case BinaryOp::Sub: return make_binary_op(std::move(lhs), B::Sub, std::move(rhs));
            case BinaryOp::Mul: return make_binary_op(std::move(lhs), B::Mul, std::move(rhs));
            case BinaryOp::Div: return make_binary_op(std::move(lhs), B::Div, std::move(rhs));
            case BinaryOp::Mod: return make_binary_op(std::move(lhs), B::Mod, std::move(rhs));
            case BinaryOp::Concat:
              return make_binary_op(std::move(lhs), B::Concat, std::move(rhs));
          }
          return make_binary_op(std::move(lhs), B::Or, std::move(rhs));
        } else if constexpr (std::is_same_v<T, expr::Chain>) {
          ast::Expr first = lower_expr(*n.first);
          std::vector<std::pair<ast::BinaryOperator, ast::Expr>> rest;
          rest.reserve(n.rest.size());
          for (const ChainLink& link : n.rest) {
            rest.emplace_back(lower_chain_operator(link.op), lower_expr(link.operand));
          }
          return ast::join_binary_chain(std::move(first), std::move(rest));
        } else if constexpr (std::is_same_v<T, expr::Unary>) {
          const ast::UnaryOperator op =
              n.op == UnaryOp::Neg ? ast::UnaryOperator::Neg : ast::UnaryOperator::Not;
          return ast::Expr{ast::UnaryOp{op, ast::box(lower_expr(*n.operand))}};
        } else if constexpr (std::is_same_v<T, expr::Paren>) {
          return lower_expr(*n.inner);
        } else if constexpr (std::is_same_v<T, expr::FunctionCall>) {
          std::string name = lower_function_name(n.name);
          return ast::Expr{ast::FunctionCall{std::move(name), n.distinct, lower_exprs(n.args)}};
        } else if constexpr (std::is_same_v<T, expr::List>) {
          return ast::Expr{ast::ListLiteral{lower_exprs(n.items)}};
        } else if constexpr (std::is_same_v<T, expr::Map>) {
          ast::MapLiteral map;
          for (const MapEntry& entry : n.entries) {
            ast::Expr value = lower_expr(entry.second);
            map.entries.emplace_back(entry.first, std::move(value));
          }
          return ast::Expr{std::move(map)};
        } else if constexpr (std::is_same_v<T, expr::Case>) {
          ast::Case c;
          c.operand = lower_optional_expr(n.operand);
          for (const CaseArm& arm : n.arms) c.whens.push_back(lower_case_arm(arm));
          c.else_expr = lower_optional_expr(n.else_);
          return ast::Expr{std::move(c)};
        } else if constexpr (std::is_same_v<T, expr::Index>) {
          ast::ExprBox base = ast::box(lower_expr(*n.base));
          ast::ExprBox index = ast::box(lower_expr(*n.index));
          return ast::Expr{ast::ListIndex{std::move(base), std::move(index)}};
        } else if constexpr (std::is_same_v<T, expr::IsNull>) {
          ast::ExprBox operand = ast::box(lower_expr(*n.operand));
          if (n.negated) return ast::Expr{ast::IsNotNull{std::move(operand)}};
          return ast::Expr{ast::IsNull{std::move(operand)}};
        } else if constexpr (std::is_same_v<T, expr::ExistsSubquery>) {
          return ast::Expr{ast::FullExistentialSubquery{ast::box(lower_query_body(*n.body))}};
        } else {
          static_assert(std::is_same_v<T, expr::TypePredicate>);
          return lower_type_predicate(*n.operand, n.kind, n.negated);
        }
      },
      e->node);
}

}  // namespace lumivale::gql::lower
