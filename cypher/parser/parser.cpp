#include "cypher/parser/parser.h"

#include <utility>

#include "cypher/ast/generated_name.h"
#include "cypher/cypher_error.h"
#include "cypher/statement_deadline.h"

namespace lumivale::cypher {

namespace {

const Token kEofToken(TokenKind::Eof);

// Clause keywords that may name a property key or a dotted-name segment, beyond the name
// keywords.
bool is_key_keyword(TokenKind kind) {
  switch (kind) {
    case TokenKind::Match:
    case TokenKind::Where:
    case TokenKind::Return:
    case TokenKind::With:
    case TokenKind::Unwind:
    case TokenKind::Union:
    case TokenKind::Create:
    case TokenKind::Delete:
    case TokenKind::Set:
    case TokenKind::Remove:
    case TokenKind::Merge:
    case TokenKind::Constraint:
    case TokenKind::Unique:
      return true;
    default:
      return false;
  }
}

bool is_number_token(TokenKind kind) {
  return kind == TokenKind::Integer || kind == TokenKind::Float || kind == TokenKind::OverflowInt;
}

// Whether `token`, written straight after a number, reads as more of it: another number or a
// word (a name or keyword as written, not a backtick-quoted one).
bool continues_number(const SpannedToken& token, std::string_view source) {
  if (is_number_token(token.token.kind())) return true;
  const char c = source[token.start];
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

}  // namespace

Parser::Parser(std::vector<SpannedToken> tokens, std::string source)
    : tokens_(std::move(tokens)), source_(std::move(source)) {
  if (tokens_.empty() || !tokens_.back().token.is(TokenKind::Eof)) {
    tokens_.push_back(SpannedToken{Token(TokenKind::Eof), source_.size(), source_.size()});
  }
}

const Token& Parser::peek(std::size_t k) const {
  const std::size_t i = pos_ + k;
  return i < tokens_.size() ? tokens_[i].token : kEofToken;
}

void Parser::advance() {
  if (pos_ + 1 < tokens_.size()) ++pos_;
  // A long statement may take its whole time-out to parse.
  if ((++advances_ & 1023) == 0) check_statement_deadline();
}

void Parser::set_index(std::size_t index) {
  pos_ = index < tokens_.size() ? index : tokens_.size() - 1;
}

bool Parser::eat(TokenKind kind) {
  if (!check(kind)) return false;
  advance();
  return true;
}

const SpannedToken& Parser::expect(TokenKind kind) {
  if (!check(kind)) {
    std::string message = "expected ";
    message += token_kind_name(kind);
    message += ", found ";
    message += token_text(current().token);
    fail_here(std::move(message));
  }
  const SpannedToken& token = current();
  advance();
  return token;
}

bool Parser::is_name_token(const Token& token) {
  return token.is(TokenKind::Ident) || is_name_keyword(token.kind());
}

std::string Parser::expect_name() {
  const SpannedToken& token = current();
  if (token.token.is(TokenKind::Ident)) {
    std::string name = token.token.text();
    advance();
    return name;
  }
  if (is_name_keyword(token.token.kind())) {
    std::string name(source_of(token));
    advance();
    return name;
  }
  fail_here("expected name, found " + token_text(token.token));
}

std::string Parser::expect_name_or_parameter() {
  if (check(TokenKind::Parameter)) {
    std::string name(kParameterNameMarker);
    name += current().token.text();
    advance();
    return name;
  }
  return expect_name();
}

std::string Parser::expect_key_name() {
  if (is_key_keyword(current_kind())) {
    std::string name(source_of(current()));
    advance();
    return name;
  }
  return expect_name();
}

bool Parser::relationship_follows() const {
  const TokenKind next = peek_kind(1);
  switch (current_kind()) {
    case TokenKind::Lt:
      return next == TokenKind::Minus;
    case TokenKind::Minus:
      return next == TokenKind::LBracket || next == TokenKind::Gt || next == TokenKind::Minus;
    default:
      return false;
  }
}

std::string_view Parser::source_of(const SpannedToken& token) const {
  return std::string_view(source_).substr(token.start, token.end - token.start);
}

void Parser::fail_at(std::size_t position, std::string message) const {
  throw CypherError::syntax(std::move(message), position);
}

void Parser::fail_here(std::string message) const {
  // The lexer ends a number at the first byte it cannot hold, so 0x1g or 12abc reach the parser
  // as a number and a word written together. A fault met at that word is the literal's fault:
  // the one literal is named, at its start, rather than the stray rest.
  if (pos_ > 0) {
    const SpannedToken& here = tokens_[pos_];
    const SpannedToken& before = tokens_[pos_ - 1];
    if (is_number_token(before.token.kind()) && before.end == here.start && here.start < here.end &&
        continues_number(here, source_)) {
      std::string literal = "invalid number literal: ";
      literal.append(source_, before.start, here.end - before.start);
      fail_at(before.start, std::move(literal));
    }
  }
  fail_at(current_position(), std::move(message));
}

void Parser::fail_unexpected_in_expression() const {
  fail_here("unexpected token in expression: " + token_text(current().token));
}

std::string Parser::generate_name(std::string_view stem) {
  std::string name = ast::generated_name(stem);
  name += std::to_string(++name_counter_);
  return name;
}

void Parser::enter_level() {
  if (depth_ >= kMaxNestingDepth) fail_here(std::string(kNestingMessage));
  ++depth_;
}

}  // namespace lumivale::cypher
