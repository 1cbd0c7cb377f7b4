#include "cypher/parser/schema_rules.h"

#include "cypher/unicode_text.h"

namespace lumivale::cypher {

bool token_is_upper_word(const Token& token, std::initializer_list<std::string_view> words) {
  if (!token.is(TokenKind::Ident)) return false;
  const std::string upper = unicode_upper(token.text());
  for (std::string_view w : words) {
    if (upper == w) return true;
  }
  return false;
}

bool parse_if_not_exists(Parser& p, IfWord word) {
  const Token& t = p.current().token;
  const bool at_if =
      word == IfWord::Unicode ? token_is_upper_word(t, {"IF"}) : token_is_word(t, "if");
  if (!at_if) return false;
  p.advance();
  p.expect(TokenKind::Not);
  p.expect(TokenKind::Exists);
  return true;
}

bool parse_if_exists(Parser& p) {
  if (!token_is_word(p.current().token, "if")) return false;
  p.advance();
  p.expect(TokenKind::Exists);
  return true;
}

NamedSchemaHead parse_named_schema_head(Parser& p) {
  NamedSchemaHead head;
  head.name = p.expect_name_or_parameter();
  head.if_not_exists = parse_if_not_exists(p);
  p.expect(TokenKind::For);
  p.expect(TokenKind::LParen);
  return head;
}

std::string parse_property_of_variable(Parser& p) {
  p.expect_name();
  p.expect(TokenKind::Dot);
  return p.expect_name();
}

SchemaTarget parse_schema_target(Parser& p) {
  if (!p.check(TokenKind::RParen)) {
    p.expect_name();
    p.expect(TokenKind::Colon);
    SchemaTarget target{p.expect_name(), false};
    p.expect(TokenKind::RParen);
    return target;
  }
  // ()-[r:T]-(): the direction is dropped, and the end nodes take nothing inside.
  p.advance();
  p.eat(TokenKind::Lt);
  p.expect(TokenKind::Minus);
  p.expect(TokenKind::LBracket);
  p.expect_name();
  p.expect(TokenKind::Colon);
  SchemaTarget target{p.expect_name(), true};
  p.expect(TokenKind::RBracket);
  p.expect(TokenKind::Minus);
  p.eat(TokenKind::Gt);
  p.expect(TokenKind::LParen);
  p.expect(TokenKind::RParen);
  return target;
}

}  // namespace lumivale::cypher
