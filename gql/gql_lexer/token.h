// Tokens of GQL texts and the lexer that makes them. A token's span is the half-open byte range
// of the characters that produced it; text payloads are owned, except a keyword's, which points
// at the keyword table's static text, so punctuation and keyword tokens allocate nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "gql/gql_error.h"

namespace lumivale::gql {

// The order is fixed: a kind's position is its number.
enum class TokenKind : std::uint8_t {
  Integer,         // signed 64-bit value
  OverflowInt,     // the literal's text, for an integer outside the signed 64-bit range
  Float,           // 64-bit float
  String,          // unescaped text of a single-quoted string
  Ident,           // text as written
  DelimitedIdent,  // unescaped text between backticks or double quotes
  Param,           // name after `$`
  DelimitedParam,  // name between the double quotes of `$"..."`
  Keyword,         // the keyword table's lower-case text
  LParen,
  RParen,
  LBracket,
  RBracket,
  LBrace,
  RBrace,
  Dot,
  DotDot,
  Comma,
  Colon,
  DoubleColon,
  Semicolon,
  Pipe,
  ConcatOp,
  Amp,
  Bang,
  Plus,
  PlusEq,
  Minus,
  Star,
  Slash,
  Percent,
  Caret,
  Eq,
  LtGt,
  NotEq,
  Lt,
  Le,
  Gt,
  Ge,
  Arrow,
  LeftArrow,
  Tilde,
  Question,
  Eof,
};

inline constexpr std::size_t kTokenKindCount = 44;

// The kind's name as written above ("Integer", "LeftArrow", ...).
std::string_view token_kind_name(TokenKind kind);

struct Token {
  TokenKind kind = TokenKind::Eof;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  // Integer: int64; Float: double; Keyword: string_view into the table; the other text kinds:
  // string; punctuation and Eof: monostate.
  std::variant<std::monostate, std::int64_t, double, std::string, std::string_view> payload;

  std::int64_t integer() const { return std::get<std::int64_t>(payload); }
  double floating() const { return std::get<double>(payload); }
  // The text of a text kind or of a keyword; empty for the others.
  std::string_view text() const {
    if (auto* s = std::get_if<std::string>(&payload)) return *s;
    if (auto* v = std::get_if<std::string_view>(&payload)) return *v;
    return {};
  }
};

// Either the tokens (ending with exactly one Eof spanning len..len) or, when at least one error
// was found, every error in the order of discovery (and no tokens).
struct TokenizeResult {
  std::vector<Token> tokens;
  std::vector<GqlError> errors;
  bool ok() const { return errors.empty(); }
};

TokenizeResult tokenize_gql(std::string_view text);

// ---- The lexer's pieces, open for the parser and for tests ----

// The scanning state: the text and a byte position on a character boundary.
struct LexCursor {
  std::string_view text;
  std::size_t pos = 0;
  bool at_end() const { return pos >= text.size(); }
};

// Moves past the character at the position (1 to 4 bytes by its UTF-8 lead byte, one byte for
// a byte that starts no valid character, never past the end); at the end it changes nothing.
void bump_char(LexCursor& cursor);

// Reads a literal with a radix prefix: the cursor is on its `0` (`start`), the second character
// is the radix letter. Leaves the cursor after the last digit (after the prefix on error).
std::variant<Token, GqlError> lex_radix_integer(LexCursor& cursor, std::size_t start, int radix,
                                                std::string_view radix_name);

// The keyword table's text for `word` (ASCII case folded), or nothing.
std::optional<std::string_view> find_keyword(std::string_view word);

// The keyword table: every word, in table order.
const std::vector<std::string_view>& keyword_table();

}  // namespace lumivale::gql
