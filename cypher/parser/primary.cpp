// Primary expressions: literals, parameters, variables, CASE, lists, parenthesised expressions,
// and the dispatch by look-ahead to calls, quantifiers, reduce, comprehensions and subqueries.
// Every primary then goes through the postfix loop.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cypher/parser/expression_forms.h"
#include "cypher/parser/parser.h"
#include "cypher/unicode_text.h"

namespace lumivale::cypher {

using ast::Expr;

namespace {

// How far the bracket look-ahead searches for the `)` that closes a first `(`.
constexpr std::size_t kPatternScanTokens = 50;

// peek(1) is `(`, peek(2) a name and peek(3) IN: the shape of a quantifier.
bool quantifier_follows(const Parser& p) {
  return p.peek_kind(1) == TokenKind::LParen && Parser::is_name_token(p.peek(2)) &&
         p.peek_kind(3) == TokenKind::In;
}

[[gnu::noinline]] Expr parse_case_expression(Parser& p) {
  NestingGuard level(p);
  p.advance();
  ast::Case result;
  if (!p.check(TokenKind::When)) result.operand = ast::box(parse_expression(p));
  while (p.eat(TokenKind::When)) {
    Expr condition = parse_expression(p);
    p.expect(TokenKind::Then);
    result.whens.emplace_back(std::move(condition), parse_expression(p));
  }
  if (p.eat(TokenKind::Else)) result.else_expr = ast::box(parse_expression(p));
  p.expect(TokenKind::End);
  return result;
}

// Offset of the `)` that closes the `(` at peek(open), none when it lies beyond the scan window.
std::optional<std::size_t> closing_paren(const Parser& p, std::size_t open) {
  int depth = 0;
  for (std::size_t k = open; k < open + kPatternScanTokens; ++k) {
    const TokenKind kind = p.peek_kind(k);
    if (kind == TokenKind::Eof) return std::nullopt;
    if (kind == TokenKind::LParen) {
      ++depth;
    } else if (kind == TokenKind::RParen && --depth == 0) {
      return k;
    }
  }
  return std::nullopt;
}

// At `(`: an empty node `()` or a bare label `(:L …)` followed by a relationship. Neither can
// open an expression, so the bracket is read as a pattern at once.
bool node_pattern_opens(const Parser& p) {
  const TokenKind first = p.peek_kind(1);
  if (first != TokenKind::RParen && first != TokenKind::Colon) return false;
  const std::optional<std::size_t> close = closing_paren(p, 0);
  if (!close) return false;
  const TokenKind a = p.peek_kind(*close + 1);
  const TokenKind b = p.peek_kind(*close + 2);
  return (a == TokenKind::Lt && b == TokenKind::Minus) ||
         (a == TokenKind::Minus &&
          (b == TokenKind::LBracket || b == TokenKind::Gt || b == TokenKind::Minus));
}

[[gnu::noinline]] Expr parse_parenthesised(Parser& p) {
  NestingGuard level(p);
  const std::size_t lparen = p.index();
  if (node_pattern_opens(p)) return parse_pattern_predicate(p, lparen);
  p.advance();
  Expr inner = parse_expression(p);
  p.expect(TokenKind::RParen);
  if (p.relationship_follows()) return parse_pattern_predicate(p, lparen);
  return inner;
}

// After `[` `(`: whether the `)` closing that `(` lies within the scan window and is followed
// by `<` or `-`, which makes the bracket a pattern comprehension.
bool pattern_comprehension_follows(const Parser& p) {
  const std::optional<std::size_t> close = closing_paren(p, 1);
  if (!close) return false;
  const TokenKind after = p.peek_kind(*close + 1);
  return after == TokenKind::Lt || after == TokenKind::Minus;
}

[[gnu::noinline]] Expr parse_list_literal(Parser& p) {
  NestingGuard level(p);
  p.advance();
  ast::ListLiteral list;
  if (!p.eat(TokenKind::RBracket)) {
    list.elements.push_back(parse_expression(p));
    while (p.eat(TokenKind::Comma)) list.elements.push_back(parse_expression(p));
    p.expect(TokenKind::RBracket);
  }
  return list;
}

[[gnu::noinline]] Expr parse_bracket(Parser& p) {
  if (Parser::is_name_token(p.peek(1))) {
    if (p.peek_kind(2) == TokenKind::In) return parse_list_comprehension(p);
    if (p.peek_kind(2) == TokenKind::Eq && p.peek_kind(3) == TokenKind::LParen) {
      return parse_pattern_comprehension(p);
    }
  }
  if (p.peek_kind(1) == TokenKind::LParen && pattern_comprehension_follows(p)) {
    return parse_pattern_comprehension(p);
  }
  return parse_list_literal(p);
}

enum class IdentifierForm { Call, Any, None, Single, Reduce };

// What a name followed by `(` opens: any/none/single before `name IN` are quantifiers, reduce
// is a reduce, anything else a call.
[[gnu::noinline]] IdentifierForm classify_call(const Parser& p) {
  const std::string& text = p.current().token.text();
  // Only names of up to six bytes can lower-case to one of the words.
  if (text.size() > 6) return IdentifierForm::Call;
  const std::string lower = unicode_lower(text);
  if (lower == "reduce") return IdentifierForm::Reduce;
  if (!quantifier_follows(p)) return IdentifierForm::Call;
  if (lower == "any") return IdentifierForm::Any;
  if (lower == "none") return IdentifierForm::None;
  if (lower == "single") return IdentifierForm::Single;
  return IdentifierForm::Call;
}

// A name followed by `(`.
[[gnu::noinline]] Expr parse_name_call(Parser& p) {
  switch (classify_call(p)) {
    case IdentifierForm::Reduce:
      p.advance();
      return parse_reduce_body(p);
    case IdentifierForm::Any:
      p.advance();
      return parse_quantifier_body(p, ast::QuantifierKind::Any);
    case IdentifierForm::None:
      p.advance();
      return parse_quantifier_body(p, ast::QuantifierKind::None);
    case IdentifierForm::Single:
      p.advance();
      return parse_quantifier_body(p, ast::QuantifierKind::Single);
    default:
      return parse_function_call(p);
  }
}

[[gnu::noinline]] Expr parse_variable(Parser& p) {
  Expr variable = ast::Variable{p.current().token.text()};
  p.advance();
  return variable;
}

Expr parse_identifier(Parser& p) {
  const TokenKind next = p.peek_kind(1);
  if (next == TokenKind::LParen) return parse_name_call(p);
  if (next == TokenKind::LBrace && equals_ascii_ci(p.current().token.text(), "collect")) {
    return parse_collect_subquery(p);
  }
  return parse_variable(p);
}

[[noreturn, gnu::noinline, gnu::cold]] void fail_out_of_range(const Parser& p) {
  p.fail_here("integer literal out of range: " + p.current().token.text());
}

// Literals, parameters and keyword-named variables: the forms that need no recursion, kept
// apart so that their temporaries stay off the frames of nested expressions.
[[gnu::noinline]] Expr parse_simple_primary(Parser& p) {
  const Token& token = p.current().token;
  switch (token.kind()) {
    case TokenKind::Integer: {
      Expr e = ast::Literal::integer(token.integer());
      p.advance();
      return e;
    }
    case TokenKind::OverflowInt:
      fail_out_of_range(p);
    case TokenKind::Float: {
      Expr e = ast::Literal::floating(token.number());
      p.advance();
      return e;
    }
    case TokenKind::StringLit: {
      Expr e = ast::Literal::string(token.text());
      p.advance();
      return e;
    }
    case TokenKind::Parameter: {
      Expr e = ast::Parameter{token.text()};
      p.advance();
      return e;
    }
    case TokenKind::Null:
      p.advance();
      return ast::Literal::null();
    case TokenKind::True:
      p.advance();
      return ast::Literal::boolean(true);
    case TokenKind::False:
      p.advance();
      return ast::Literal::boolean(false);
    default:
      if (is_name_keyword(token.kind())) return ast::Variable{p.expect_name()};
      p.fail_unexpected_in_expression();
  }
}

Expr parse_primary_atom(Parser& p) {
  switch (p.current_kind()) {
    case TokenKind::Ident:
      return parse_identifier(p);
    case TokenKind::All:
      if (quantifier_follows(p)) {
        p.advance();
        return parse_quantifier_body(p, ast::QuantifierKind::All);
      }
      return parse_simple_primary(p);
    case TokenKind::Exists:
      return parse_exists_subquery(p);
    case TokenKind::Count:
      return parse_count_subquery(p);
    case TokenKind::Case:
      return parse_case_expression(p);
    case TokenKind::LParen:
      return parse_parenthesised(p);
    case TokenKind::LBracket:
      return parse_bracket(p);
    case TokenKind::LBrace:
      return parse_map_literal(p);
    default:
      return parse_simple_primary(p);
  }
}

}  // namespace

Expr parse_primary_expression(Parser& p) {
  Expr primary = parse_primary_atom(p);
  switch (p.current_kind()) {
    case TokenKind::LBracket:
    case TokenKind::LBrace:
    case TokenKind::Dot:
    case TokenKind::Colon:
      apply_postfix_operators(p, primary);
      break;
    default:
      break;
  }
  return primary;
}

}  // namespace lumivale::cypher
