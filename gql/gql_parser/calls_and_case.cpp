// Function calls (with DISTINCT and count(*)) and CASE expressions.
#include <utility>

#include "gql/gql_parser/parser.h"

namespace lumivale::gql {

namespace {

bool is_count(std::string_view name) {
  if (name.size() != 5) return false;
  for (std::size_t i = 0; i < 5; ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != "count"[i]) return false;
  }
  return true;
}

}  // namespace

Expr parse_call_args(Parser& p, std::string name, std::uint64_t start) {
  NestingGuard guard(p);
  p.expect_token(TokenKind::LParen, "expected `(` to open argument list");
  expr::FunctionCall call{std::move(name), false, {}, {}};
  if (p.at_keyword("distinct")) {
    p.advance();
    call.distinct = true;
  }
  if (is_count(call.name) && p.at(TokenKind::Star)) {
    p.advance();
    p.expect_token(TokenKind::RParen, "expected `)` to close `count(*)`");
  } else {
    if (!p.at(TokenKind::RParen)) {
      call.args.push_back(parse_expression(p));
      while (p.at(TokenKind::Comma)) {
        p.advance();
        call.args.push_back(parse_expression(p));
      }
    }
    p.expect_token(TokenKind::RParen, "expected `)` to close argument list");
  }
  call.span = Span{start, p.previous_end()};
  return Expr{std::move(call)};
}

Expr parse_case(Parser& p) {
  NestingGuard guard(p);
  std::uint64_t start = p.current().start;
  p.expect_keyword("case");
  expr::Case result;
  if (!p.at_keyword("when")) result.operand = Box<Expr>(parse_expression(p));
  for (;;) {
    if (p.at_keyword("when")) {
      std::uint64_t arm_start = p.current().start;
      p.advance();
      Expr when = parse_expression(p);
      p.expect_keyword("then");
      Expr then = parse_expression(p);
      result.arms.push_back(CaseArm{std::move(when), std::move(then), Span{arm_start, p.previous_end()}});
      continue;
    }
    if (result.arms.empty()) p.fail_found("expected at least one `WHEN` arm in CASE expression");
    if (p.at_keyword("else")) {
      p.advance();
      result.else_ = Box<Expr>(parse_expression(p));
    }
    break;
  }
  p.expect_keyword("end");
  result.span = Span{start, p.previous_end()};
  return Expr{std::move(result)};
}

}  // namespace lumivale::gql
