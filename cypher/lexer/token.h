// The tokens of a Cypher statement: 100 kinds (literals, keywords, punctuation, end), the lexer's
// positioned output entries, and the token text form that syntax errors show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lumivale::cypher {

// In their fixed order: 7 literal and special kinds, 62 keywords, 31 punctuation and end kinds.
enum class TokenKind : std::uint8_t {
  // Literal and special kinds.
  Integer,
  OverflowInt,
  Float,
  StringLit,
  Ident,
  Parameter,
  DollarLParen,
  // Keywords.
  Match,
  Optional,
  Where,
  Return,
  With,
  Unwind,
  Foreach,
  Union,
  All,
  Create,
  Delete,
  Detach,
  Set,
  Remove,
  Merge,
  On,
  Order,
  By,
  Asc,
  Desc,
  Skip,
  Limit,
  As,
  Distinct,
  Case,
  When,
  Then,
  Else,
  End,
  And,
  Or,
  Xor,
  Not,
  In,
  Is,
  Contains,
  StartsWith,
  EndsWith,
  Exists,
  Count,
  Null,
  True,
  False,
  Ascending,
  Descending,
  Call,
  Yield,
  Index,
  Using,
  Scan,
  Drop,
  For,
  Analyze,
  Graph,
  Explain,
  Profile,
  Constraint,
  Require,
  Unique,
  Show,
  Load,
  Csv,
  // Punctuation and end.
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
  Eq,
  Neq,
  Lt,
  Lte,
  Gt,
  Gte,
  Plus,
  Minus,
  Star,
  Slash,
  Percent,
  Caret,
  PlusEq,
  RegexMatch,
  Eof,
};

inline constexpr int kTokenKindCount = static_cast<int>(TokenKind::Eof) + 1;

// The kind's name as messages show it ("RParen", "Match", "Eof").
std::string_view token_kind_name(TokenKind kind);

bool is_keyword(TokenKind kind);
// The 41 keywords that may also stand where the parser asks for a name.
bool is_name_keyword(TokenKind kind);

// One token. Integer carries `integer()`, Float `number()`; OverflowInt, StringLit, Ident and
// Parameter carry `text()`; every other kind carries nothing.
class Token {
 public:
  Token() = default;
  explicit Token(TokenKind kind) : kind_(kind) {}

  static Token integer(std::int64_t value) {
    Token t(TokenKind::Integer);
    t.value_.integer = value;
    return t;
  }
  static Token number(double value) {
    Token t(TokenKind::Float);
    t.value_.number = value;
    return t;
  }
  // For OverflowInt, StringLit, Ident and Parameter.
  static Token with_text(TokenKind kind, std::string text) {
    Token t(kind);
    t.text_ = std::move(text);
    return t;
  }

  // In-place building, for the lexer, which fills tokens inside its output list so that their
  // texts are never moved: set_kind() returns the (emptied) text to fill.
  std::string& set_kind(TokenKind kind) {
    kind_ = kind;
    text_.clear();
    return text_;
  }
  void set_integer(std::int64_t value) {
    kind_ = TokenKind::Integer;
    value_.integer = value;
  }
  void set_number(double value) {
    kind_ = TokenKind::Float;
    value_.number = value;
  }

  TokenKind kind() const { return kind_; }
  bool is(TokenKind kind) const { return kind_ == kind; }
  // Meaningful for Integer only.
  std::int64_t integer() const { return kind_ == TokenKind::Integer ? value_.integer : 0; }
  // Meaningful for Float only.
  double number() const { return kind_ == TokenKind::Float ? value_.number : 0.0; }
  const std::string& text() const { return text_; }

 private:
  // A token list holds one entry per few bytes of text, so the payload shares its storage.
  TokenKind kind_ = TokenKind::Eof;
  union {
    std::int64_t integer;
    double number;
  } value_{0};
  std::string text_;
};

// Same kind and equal payloads (floats by numeric equality, so NaN equals nothing).
bool tokens_equal(const Token& a, const Token& b);

// The token text form: the kind's name, then for kinds with a value the value in parentheses:
// Integer(42), Float(1e16), Ident("n"), StringLit("a\"b").
std::string token_text(const Token& token);

// One lexer output entry; `start` and `end` are UTF-8 byte offsets, `end` exclusive.
struct SpannedToken {
  Token token;
  std::size_t start = 0;
  std::size_t end = 0;
};

}  // namespace lumivale::cypher
