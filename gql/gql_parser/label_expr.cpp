// Label expressions: `|` over `&` over the prefix `!`; runs of one operator are flat.
#include <utility>

#include "gql/gql_parser/parser.h"

namespace lumivale::gql {

namespace {

template <class Node>
LabelExpr flat_run(Parser& p, TokenKind op, LabelExpr (*operand)(Parser&)) {
  LabelExpr first = operand(p);
  if (!p.at(op)) return first;
  Node node;
  node.operands.push_back(std::move(first));
  while (p.at(op)) {
    p.advance();
    node.operands.push_back(operand(p));
  }
  node.span = Span{node.operands.front().span().start, node.operands.back().span().end};
  return LabelExpr{std::move(node)};
}

}  // namespace

LabelExpr parse_label_expr(Parser& p) {
  return flat_run<label::Disjunction>(p, TokenKind::Pipe, parse_label_conjunction);
}

LabelExpr parse_label_conjunction(Parser& p) {
  return flat_run<label::Conjunction>(p, TokenKind::Amp, parse_label_primary);
}

LabelExpr parse_label_primary(Parser& p) {
  const Token& t = p.current();
  switch (t.kind) {
    case TokenKind::Bang: {
      NestingGuard guard(p);
      std::uint64_t start = t.start;
      p.advance();
      LabelExpr operand = parse_label_primary(p);
      Span span{start, operand.span().end};
      return LabelExpr{label::Negation{Box<LabelExpr>(std::move(operand)), span}};
    }
    case TokenKind::Percent: {
      Span span{t.start, t.end};
      p.advance();
      return LabelExpr{label::Wildcard{span}};
    }
    case TokenKind::LParen: {
      NestingGuard guard(p);
      p.advance();
      LabelExpr inner = parse_label_expr(p);
      p.expect_token(TokenKind::RParen, "expected `)` to close label expression");
      return inner;
    }
    case TokenKind::Ident:
    case TokenKind::DelimitedIdent:
    case TokenKind::Keyword: {
      std::uint64_t start = t.start;
      std::string name = p.expect_name();
      return LabelExpr{label::Label{std::move(name), Span{start, p.previous_end()}}};
    }
    default:
      p.fail_found("expected a label name, `%`, `!`, or `(`");
  }
}

}  // namespace lumivale::gql
