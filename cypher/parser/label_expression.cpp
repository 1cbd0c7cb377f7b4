#include "cypher/parser/label_expression.h"

#include <algorithm>
#include <utility>

#include "cypher/ast/engine_functions.h"

namespace lumivale::cypher {

using ast::Expr;

namespace {

LabelExpression make_binary(LabelExpression::Kind kind, LabelExpression left,
                            LabelExpression right) {
  LabelExpression e;
  e.kind = kind;
  e.left = std::make_unique<LabelExpression>(std::move(left));
  e.right = std::make_unique<LabelExpression>(std::move(right));
  return e;
}

LabelExpression parse_label_primary(Parser& p) {
  LabelExpression e;
  switch (p.current_kind()) {
    case TokenKind::Bang: {
      NestingGuard level(p);
      p.advance();
      e.kind = LabelExpression::Kind::Not;
      e.left = std::make_unique<LabelExpression>(parse_label_primary(p));
      return e;
    }
    case TokenKind::LParen: {
      NestingGuard level(p);
      p.advance();
      e = parse_label_expression(p);
      p.expect(TokenKind::RParen);
      return e;
    }
    case TokenKind::Percent:
      p.advance();
      e.kind = LabelExpression::Kind::Wildcard;
      return e;
    case TokenKind::Parameter:
      e.kind = LabelExpression::Kind::Dynamic;
      e.dynamic.emplace(ast::Parameter{p.current().token.text()});
      p.advance();
      return e;
    case TokenKind::DollarLParen: {
      NestingGuard level(p);
      p.advance();
      e.kind = LabelExpression::Kind::Dynamic;
      e.dynamic.emplace(parse_expression(p));
      p.expect(TokenKind::RParen);
      return e;
    }
    default:
      e.kind = LabelExpression::Kind::Name;
      e.name = p.expect_name();
      return e;
  }
}

LabelExpression parse_label_conjunction(Parser& p) {
  LabelExpression left = parse_label_primary(p);
  NestingLevels chain(p);
  while (true) {
    if (p.check(TokenKind::Amp)) {
      chain.add();
      p.advance();
    } else if (p.check(TokenKind::Colon) && p.peek_kind(1) != TokenKind::RParen &&
               p.peek_kind(1) != TokenKind::RBracket) {
      // :A:B means A & B; a colon right before `)` or `]` is left for the caller.
      chain.add();
      p.advance();
    } else {
      return left;
    }
    left = make_binary(LabelExpression::Kind::And, std::move(left), parse_label_primary(p));
  }
}

Expr call(std::string name, std::vector<Expr> args) {
  return ast::FunctionCall{std::move(name), false, std::move(args)};
}

Expr single_comparison(Expr first, ast::ComparisonOperator op, Expr second) {
  ast::Comparison c;
  c.first = ast::box(std::move(first));
  c.chain.emplace_back(op, std::move(second));
  return c;
}

// Shared recursion of the label and type predicates; only the leaves differ.
template <typename Leaf>
Expr predicate(const LabelExpression& e, const Leaf& leaf) {
  switch (e.kind) {
    case LabelExpression::Kind::And:
      return ast::BinaryOp{ast::box(predicate(*e.left, leaf)), ast::BinaryOperator::And,
                           ast::box(predicate(*e.right, leaf))};
    case LabelExpression::Kind::Or:
      return ast::BinaryOp{ast::box(predicate(*e.left, leaf)), ast::BinaryOperator::Or,
                           ast::box(predicate(*e.right, leaf))};
    case LabelExpression::Kind::Not:
      return ast::UnaryOp{ast::UnaryOperator::Not, ast::box(predicate(*e.left, leaf))};
    default:
      return leaf(e);
  }
}

// Collects Name and Dynamic leaves under nodes of `joint`; false on any other node.
bool collect_leaves(const LabelExpression& e, LabelExpression::Kind joint, LabelNames& out) {
  switch (e.kind) {
    case LabelExpression::Kind::Name:
      out.names.push_back(e.name);
      return true;
    case LabelExpression::Kind::Dynamic:
      out.dynamic.push_back(e.dynamic->clone());
      return true;
    default:
      if (e.kind != joint) return false;
      return collect_leaves(*e.left, joint, out) && collect_leaves(*e.right, joint, out);
  }
}

void split_into(LabelExpression e, LabelConjuncts& out) {
  switch (e.kind) {
    case LabelExpression::Kind::And:
      split_into(std::move(*e.left), out);
      split_into(std::move(*e.right), out);
      return;
    case LabelExpression::Kind::Name:
      out.names.push_back(std::move(e.name));
      return;
    case LabelExpression::Kind::Dynamic:
      out.dynamic.push_back(std::move(*e.dynamic));
      return;
    default:
      out.residual.push_back(std::move(e));
      return;
  }
}

}  // namespace

LabelExpression parse_label_expression(Parser& p) {
  LabelExpression left = parse_label_conjunction(p);
  NestingLevels chain(p);
  while (p.check(TokenKind::Pipe)) {
    chain.add();
    p.advance();
    p.eat(TokenKind::Colon);  // :A|:B is :A|B
    left = make_binary(LabelExpression::Kind::Or, std::move(left), parse_label_conjunction(p));
  }
  return left;
}

Expr label_expression_predicate(const LabelExpression& e, const std::string& variable) {
  return predicate(e, [&](const LabelExpression& leaf) -> Expr {
    std::vector<Expr> args;
    args.emplace_back(ast::Variable{variable});
    switch (leaf.kind) {
      case LabelExpression::Kind::Name:
        args.emplace_back(ast::Literal::string(leaf.name));
        return call(std::string(ast::kHasLabelFunction), std::move(args));
      case LabelExpression::Kind::Dynamic:
        args.push_back(leaf.dynamic->clone());
        return call(std::string(ast::kHasLabelFunction), std::move(args));
      default: {  // Wildcard: size(labels(v)) > 0
        std::vector<Expr> labels_args;
        labels_args.push_back(call("labels", std::move(args)));
        return single_comparison(call("size", std::move(labels_args)), ast::ComparisonOperator::Gt,
                                 ast::Literal::integer(0));
      }
    }
  });
}

Expr type_expression_predicate(const LabelExpression& e, const std::string& variable) {
  return predicate(e, [&](const LabelExpression& leaf) -> Expr {
    if (leaf.kind == LabelExpression::Kind::Wildcard) return ast::Literal::boolean(true);
    std::vector<Expr> args;
    args.emplace_back(ast::Variable{variable});
    Expr type = leaf.kind == LabelExpression::Kind::Name ? Expr(ast::Literal::string(leaf.name))
                                                         : leaf.dynamic->clone();
    return single_comparison(call("type", std::move(args)), ast::ComparisonOperator::Eq,
                             std::move(type));
  });
}

std::optional<LabelNames> collect_label_conjunction(const LabelExpression& e) {
  LabelNames out;
  if (!collect_leaves(e, LabelExpression::Kind::And, out)) return std::nullopt;
  return out;
}

LabelConjuncts split_label_conjuncts(LabelExpression e) {
  LabelConjuncts out;
  split_into(std::move(e), out);
  return out;
}

std::optional<LabelNames> collect_type_alternatives(const LabelExpression& e) {
  LabelNames all;
  if (!collect_leaves(e, LabelExpression::Kind::Or, all)) return std::nullopt;
  LabelNames out;
  out.dynamic = std::move(all.dynamic);
  for (std::string& name : all.names) {
    if (std::find(out.names.begin(), out.names.end(), name) == out.names.end()) {
      out.names.push_back(std::move(name));
    }
  }
  return out;
}

std::optional<Expr> lower_node_labels(Parser& p, LabelExpression e, ast::NodePattern& node) {
  if (std::optional<LabelNames> plain = collect_label_conjunction(e)) {
    for (std::string& name : plain->names) node.labels.push_back(std::move(name));
    for (Expr& dynamic : plain->dynamic) node.dynamic_labels.push_back(std::move(dynamic));
    return std::nullopt;
  }
  LabelConjuncts parts = split_label_conjuncts(std::move(e));
  for (std::string& name : parts.names) node.labels.push_back(std::move(name));
  for (Expr& dynamic : parts.dynamic) node.dynamic_labels.push_back(std::move(dynamic));
  if (!node.variable) node.variable = p.generate_name("lblx_");
  std::optional<Expr> predicate;
  for (const LabelExpression& conjunct : parts.residual) {
    Expr next = label_expression_predicate(conjunct, *node.variable);
    if (!predicate) {
      predicate.emplace(std::move(next));
    } else {
      predicate.emplace(ast::BinaryOp{ast::box(std::move(*predicate)), ast::BinaryOperator::And,
                                      ast::box(std::move(next))});
    }
  }
  return predicate;
}

std::optional<Expr> lower_rel_types(Parser& p, LabelExpression e, ast::RelPattern& rel) {
  if (std::optional<LabelNames> plain = collect_type_alternatives(e)) {
    for (std::string& name : plain->names) {
      if (std::find(rel.types.begin(), rel.types.end(), name) == rel.types.end()) {
        rel.types.push_back(std::move(name));
      }
    }
    for (Expr& dynamic : plain->dynamic) rel.dynamic_types.push_back(std::move(dynamic));
    return std::nullopt;
  }
  if (!rel.variable) rel.variable = p.generate_name("typx_");
  return type_expression_predicate(e, *rel.variable);
}

}  // namespace lumivale::cypher
