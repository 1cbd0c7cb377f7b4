// CREATE CONSTRAINT and DROP CONSTRAINT. The constraint's kind travels as a canonical text
// ("UNIQUE", "NOT NULL", "NODE KEY", "TYPE <name>") that the schema commands interpret.
#include <string>
#include <utility>
#include <vector>

#include "core/graph/property_type.h"
#include "cypher/parser/schema_rules.h"
#include "cypher/parser/statement.h"
#include "cypher/unicode_text.h"

namespace lumivale::cypher {
namespace {

// Type names have at most this many words ("LOCAL DATETIME" has two); the rest is left over.
constexpr int kMaxTypeWords = 4;

// Consumes tokens up to `close` (or Eof), then requires `close`. The bracketed part of
// LIST<INTEGER> or VECTOR(FLOAT32, 3) does not change the canonical type.
void skip_type_brackets(Parser& p, TokenKind close) {
  p.advance();
  while (!p.check(close) && !p.check(TokenKind::Eof)) p.advance();
  p.expect(close);
}

// After `::`: words, optional <...> and (...), and `| NULL` members; "TYPE " + canonical name.
std::string parse_type_constraint(Parser& p) {
  if (!p.check(TokenKind::Ident)) p.fail_here("expected a type name after `IS ::`");
  std::string words;
  for (int taken = 0; taken < kMaxTypeWords && p.check(TokenKind::Ident); ++taken) {
    if (taken > 0) words += ' ';
    words += p.current().token.text();
    p.advance();
  }
  if (p.check(TokenKind::Lt)) skip_type_brackets(p, TokenKind::Gt);
  if (p.check(TokenKind::LParen)) skip_type_brackets(p, TokenKind::RParen);
  while (p.eat(TokenKind::Pipe)) {
    const Token& member = p.current().token;
    if (!member.is(TokenKind::Null) && !token_is_word(member, "null")) {
      p.fail_here("only `| NULL` is supported in IS :: type unions");
    }
    p.advance();
  }
  const std::optional<core::PropertyType> type = core::parse_property_type(words);
  if (!type) p.fail_at(0, "unknown property type `" + words + "` in IS :: constraint");
  return "TYPE " + std::string(core::property_type_name(*type));
}

// The token after IS decides the kind.
std::string parse_constraint_kind(Parser& p) {
  const Token& t = p.current().token;
  if (p.eat(TokenKind::Unique)) return "UNIQUE";
  if (token_is_word(t, "key") || token_is_word(t, "node") || token_is_word(t, "relationship")) {
    const bool key_written = token_is_word(t, "key");
    p.advance();
    if (!key_written) {
      if (!token_is_word(p.current().token, "key")) {
        p.fail_here("expected KEY after NODE/RELATIONSHIP in constraint");
      }
      p.advance();
    }
    return "NODE KEY";
  }
  if (p.eat(TokenKind::Not)) {
    p.expect(TokenKind::Null);
    return "NOT NULL";
  }
  if (p.eat(TokenKind::DoubleColon)) return parse_type_constraint(p);
  p.fail_here("expected UNIQUE, NOT NULL, or :: <TYPE> after IS");
}

// v.p, or ( v.p [, v.p ...] ): the property names; variables are dropped.
std::vector<std::string> parse_required_properties(Parser& p) {
  const bool parenthesised = p.eat(TokenKind::LParen);
  std::vector<std::string> properties;
  do {
    properties.push_back(parse_property_of_variable(p));
  } while (parenthesised && p.eat(TokenKind::Comma));
  if (parenthesised) p.expect(TokenKind::RParen);
  return properties;
}

}  // namespace

ast::Statement parse_create_constraint(Parser& p) {
  p.expect(TokenKind::Create);
  p.expect(TokenKind::Constraint);
  ast::CreateConstraint constraint;
  NamedSchemaHead head = parse_named_schema_head(p);
  constraint.name = std::move(head.name);
  constraint.if_not_exists = head.if_not_exists;
  SchemaTarget target = parse_schema_target(p);
  constraint.label = std::move(target.name);
  constraint.is_relationship = target.relationship;
  p.expect(TokenKind::Require);
  std::vector<std::string> properties = parse_required_properties(p);
  constraint.property = std::move(properties.front());
  constraint.extra_properties.assign(std::make_move_iterator(properties.begin() + 1),
                                     std::make_move_iterator(properties.end()));
  p.expect(TokenKind::Is);
  constraint.kind = parse_constraint_kind(p);
  if (!constraint.extra_properties.empty() && constraint.kind != "UNIQUE" &&
      constraint.kind != "NODE KEY") {
    p.fail_here("composite constraints support only IS UNIQUE and IS [NODE|RELATIONSHIP] KEY");
  }
  return {std::move(constraint)};
}

ast::Statement parse_drop_constraint(Parser& p) {
  return parse_drop_by_name<ast::DropConstraint>(p, TokenKind::Constraint);
}

}  // namespace lumivale::cypher
