// The GQL lexer: a table of texts and the token lines (or the rendered error list) they give.
#include <gtest/gtest.h>

#include <cctype>
#include <charconv>
#include <string>
#include <vector>

#include "gql/gql_lexer/token.h"

namespace lumivale::gql {
namespace {

std::string payload_text(const Token& t) {
  switch (t.kind) {
    case TokenKind::Integer:
      return " " + std::to_string(t.integer());
    case TokenKind::Float: {
      char buf[64];
      auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, t.floating(), std::chars_format::fixed);
      return " " + std::string(buf, ptr);
    }
    case TokenKind::Keyword:
      return " " + std::string(t.text());
    case TokenKind::OverflowInt:
    case TokenKind::String:
    case TokenKind::Ident:
    case TokenKind::DelimitedIdent:
    case TokenKind::Param:
    case TokenKind::DelimitedParam:
      return " <" + std::string(t.text()) + ">";
    default:
      return "";
  }
}

// Every token but the final Eof as "start..end Kind payload", joined by " | "; or the errors.
std::string lex(std::string_view text) {
  TokenizeResult r = tokenize_gql(text);
  if (!r.ok()) return render_gql_errors(r.errors);
  std::string out;
  EXPECT_FALSE(r.tokens.empty());
  const Token& eof = r.tokens.back();
  EXPECT_EQ(eof.kind, TokenKind::Eof);
  EXPECT_EQ(eof.start, text.size());
  EXPECT_EQ(eof.end, text.size());
  for (std::size_t i = 0; i + 1 < r.tokens.size(); ++i) {
    const Token& t = r.tokens[i];
    EXPECT_NE(t.kind, TokenKind::Eof);
    if (!out.empty()) out += " | ";
    out += std::to_string(t.start) + ".." + std::to_string(t.end) + " " +
           std::string(token_kind_name(t.kind)) + payload_text(t);
  }
  return out;
}

struct Case {
  std::string text;
  std::string expected;
};

TEST(GqlLexer, TextsGiveTheirTokensOrEveryError) {
  const std::vector<Case> cases = {
      // Empty texts and trivia.
      {"", ""},
      {" \t\n -- note\n // line\n /* block */ \xE3\x80\x80", ""},
      {"a -- note", "0..1 Ident <a>"},
      {"a --", "0..1 Ident <a>"},
      {"/* a /* b */ c */", "13..14 Ident <c> | 15..16 Star | 16..17 Slash"},
      {"a\xC2\x85" "b", "0..1 Ident <a> | 3..4 Ident <b>"},  // NEL is white space
      // Keywords fold ASCII case; delimited names and parameters never are keywords.
      {"MATCH match mAtCh `match` $match",
       "0..5 Keyword match | 6..11 Keyword match | 12..17 Keyword match | "
       "18..25 DelimitedIdent <match> | 26..32 Param <match>"},
      {"current_timestamp Matches _x1 \xC3\xA9t\xC3\xA9 x\xD9\xA3",
       "0..17 Keyword current_timestamp | 18..25 Ident <Matches> | 26..29 Ident <_x1> | "
       "30..35 Ident <\xC3\xA9t\xC3\xA9> | 36..39 Ident <x\xD9\xA3>"},
      // Edges and operators: the longer form wins, `<` tries `-` first.
      {"(a)-->(b)",
       "0..1 LParen | 1..2 Ident <a> | 2..3 RParen | 3..4 Minus | 4..6 Arrow | 6..7 LParen | "
       "7..8 Ident <b> | 8..9 RParen"},
      {"<-> <= <> < != ! += + :: : || | >= > ---",
       "0..2 LeftArrow | 2..3 Gt | 4..6 Le | 7..9 LtGt | 10..11 Lt | 12..14 NotEq | 15..16 Bang | "
       "17..19 PlusEq | 20..21 Plus | 22..24 DoubleColon | 25..26 Colon | 27..29 ConcatOp | "
       "30..31 Pipe | 32..34 Ge | 35..36 Gt | 37..38 Minus"},  // the last `--` is a comment
      {"()[]{}.,;&*/%^=~?..",
       "0..1 LParen | 1..2 RParen | 2..3 LBracket | 3..4 RBracket | 4..5 LBrace | 5..6 RBrace | "
       "6..7 Dot | 7..8 Comma | 8..9 Semicolon | 9..10 Amp | 10..11 Star | 11..12 Slash | "
       "12..13 Percent | 13..14 Caret | 14..15 Eq | 15..16 Tilde | 16..17 Question | 17..19 DotDot"},
      // Numbers.
      {"0x1F 0X1f 0o17 0b1010 0B1 007", "0..4 Integer 31 | 5..9 Integer 31 | 10..14 Integer 15 | "
                                        "15..21 Integer 10 | 22..25 Integer 1 | 26..29 Integer 7"},
      {"9223372036854775807 9223372036854775808 0x7FFFFFFFFFFFFFFF 0X8000000000000000",
       "0..19 Integer 9223372036854775807 | 20..39 OverflowInt <9223372036854775808> | "
       "40..58 Integer 9223372036854775807 | 59..77 OverflowInt <0X8000000000000000>"},
      {"0b102 0b12 0x1_0", "0..4 Integer 2 | 4..5 Integer 2 | 6..9 Integer 1 | 9..10 Integer 2 | "
                           "11..14 Integer 1 | 14..16 Ident <_0>"},
      {"1e5 .5 1.5E-3 2e+2 1e-400 1.", "0..3 Float 100000 | 4..6 Float 0.5 | 7..13 Float 0.0015 | "
                                       "14..18 Float 200 | 19..25 Float 0 | 26..27 Integer 1 | "
                                       "27..28 Dot"},
      {"1..5 1.x 3a", "0..1 Integer 1 | 1..3 DotDot | 3..4 Integer 5 | 5..6 Integer 1 | 6..7 Dot | "
                      "7..8 Ident <x> | 9..10 Integer 3 | 10..11 Ident <a>"},
      // Strings, delimited names and parameters.
      {"'it''s' 'a\\tb\\u{1F600}\\\\' '\\0\\'\\\"' 'line\nbreak'",
       "0..7 String <it's> | 8..25 String <a\tb\xF0\x9F\x98\x80\\> | "
       "26..34 String <" + std::string("\0'\"", 3) + "> | 35..47 String <line\nbreak>"},
      {"\"a\"\"b\" \"c\\d\" `x``y` $\"x y\" $_p1",
       "0..6 DelimitedIdent <a\"b> | 7..12 DelimitedIdent <c\\d> | 13..19 DelimitedIdent <x`y> | "
       "20..26 DelimitedParam <x y> | 27..31 Param <_p1>"},
      // Errors: each reported with its span, scanning resumes, every one is collected.
      {"RETURN $1 # 0x 1e 'a\\q'",
       "GQL: 7..8: expected parameter name after `$`; 10..11: unexpected character '#'; "
       "12..14: expected hex digits; 15..17: exponent has no digits; "
       "20..22: unknown escape sequence `\\q`; 22..23: unterminated string literal"},
      {"0o 0b2 1e+ 1e999 @\\\x01\x7f",
       "GQL: 0..2: expected octal digits; 3..5: expected binary digits; "
       "7..10: exponent has no digits; 11..16: floating-point literal is not finite; "
       "17..18: unexpected character '@'; 18..19: unexpected character '\\\\'; "
       "19..20: unexpected character '\\u{1}'; 20..21: unexpected character '\\u{7f}'"},
      {"'\\u{D800}' '\\u{110000}' '\\u{}' '\\u{1234567}' '\\u{12' '\\ux'",
       // After the escape error the closing quote opens a new string, and so on to the end.
       "GQL: 1..9: invalid unicode codepoint U+D800; 12..13: unexpected character '\\\\'; "
       "25..26: unexpected character '\\\\'; 32..33: unexpected character '\\\\'; "
       "46..47: unexpected character '\\\\'; 54..55: unexpected character '\\\\'; "
       "57..58: unterminated string literal"},
      {"'\\u{110000}'", "GQL: 1..11: invalid unicode codepoint U+110000; "
                        "11..12: unterminated string literal"},
      {"'\\u{}' x", "GQL: 1..4: unicode escape needs 1-6 hex digits; "
                    "5..8: unterminated string literal"},
      {"'\\u{1234567}'", "GQL: 1..11: unicode escape needs 1-6 hex digits; "
                         "12..13: unterminated string literal"},
      {"'\\u{12", "GQL: 1..6: expected `}` to close unicode escape"},
      {"'\\ux'", "GQL: 1..3: expected `{` after `\\u`; 4..5: unterminated string literal"},
      {"'abc\\", "GQL: 4..5: unterminated escape sequence"},
      {"a /* open", "GQL: 2..9: unterminated block comment"},
      {"\"open `open", "GQL: 0..11: unterminated double-quoted identifier"},
      {"`open", "GQL: 0..5: unterminated backtick-delimited identifier"},
      {"$\"open", "GQL: 0..6: unterminated delimited parameter name"},
      {"$ $` $", "GQL: 0..1: expected parameter name after `$`; "
                 "2..3: expected parameter name after `$`; "
                 "3..6: unterminated backtick-delimited identifier"},
      // Bytes that start no character are unexpected characters, also inside quotes.
      {"a\xFF" "b \xE2\x82 '\xC0'",
       "GQL: 1..2: unexpected character '\xEF\xBF\xBD'; 4..5: unexpected character "
       "'\xEF\xBF\xBD'; 5..6: unexpected character '\xEF\xBF\xBD'; "
       "8..9: unexpected character '\xEF\xBF\xBD'"},
      {"\xE2\x80\x8B", "GQL: 0..3: unexpected character '\\u{200b}'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lex(c.text), c.expected) << "text: " << c.text;
  }
}

TEST(GqlLexer, KeywordTableHoldsEveryWordOnceAndFindsEachInAnyCase) {
  const auto& table = keyword_table();
  ASSERT_EQ(table.size(), 154u);
  for (std::size_t i = 0; i < table.size(); ++i) {
    std::string upper(table[i]);
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    auto found = find_keyword(upper);
    ASSERT_TRUE(found.has_value()) << table[i];
    EXPECT_EQ(found->data(), table[i].data()) << "the table's own text, not a copy";
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(table[i], table[j]);
  }
  for (std::string_view word : {"matc", "matchx", "", "m\xC3\xA1tch", "return_"}) {
    EXPECT_FALSE(find_keyword(word).has_value()) << word;
  }
}

}  // namespace
}  // namespace lumivale::gql
