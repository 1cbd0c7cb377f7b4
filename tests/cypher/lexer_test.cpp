// Lexer: token kinds and payloads, spans, the number and string rules, and every lexical error
// with its exact message and byte position.
#include "cypher/lexer/lexer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/graph/graph_error.h"
#include "cypher/cypher_error.h"
#include "cypher/debug_text.h"
#include "cypher/unicode_text.h"

using namespace lumivale::cypher;

namespace {

// The tokens of `text` in token text form, separated by spaces, without the final Eof.
std::string lex(std::string_view text) {
  const auto tokens = tokenize(text);
  std::string out;
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (!out.empty()) out += ' ';
    out += token_text(tokens[i].token);
  }
  return out;
}

std::string lex_error(std::string_view text) {
  try {
    tokenize(text);
  } catch (const CypherError& e) {
    EXPECT_EQ(e.kind(), CypherError::Kind::Syntax);
    return e.what();
  }
  return "no error";
}

struct LexCase {
  std::string text;
  std::string tokens;
};

TEST(LexerTokens, KindsAndPayloads) {
  const std::vector<LexCase> cases = {
      {"match (n) return n", R"(Match LParen Ident("n") RParen Return Ident("n"))"},
      {"MATCHES match_1 `MATCH` Match",
       R"(Ident("MATCHES") Ident("match_1") Ident("MATCH") Match)"},
      {"STARTS WITH ENDS", "StartsWith With EndsWith"},
      {"$1 $name_2 $(", R"(Parameter("1") Parameter("name_2") DollarLParen)"},
      {"9223372036854775807", "Integer(9223372036854775807)"},
      {"9223372036854775808", R"(OverflowInt("9223372036854775808"))"},
      {"0009223372036854775808", R"(OverflowInt("0009223372036854775808"))"},
      {"0X1f 0o17 017 0O777", "Integer(31) Integer(15) Integer(17) Integer(511)"},
      {"0XFFFFFFFFFFFFFFFF", R"(OverflowInt("0xFFFFFFFFFFFFFFFF"))"},
      {"0x7fffffffffffffff", "Integer(9223372036854775807)"},
      {"0O1000000000000000000000", R"(OverflowInt("0o1000000000000000000000"))"},
      {".5 1e3 1E+2 2.5e-7 1.5", "Float(0.5) Float(1000.0) Float(100.0) Float(2.5e-7) Float(1.5)"},
      {"1e-400 1e16 0.0001 0.00001", "Float(0.0) Float(1e16) Float(0.0001) Float(1e-5)"},
      {"1..5", "Integer(1) DotDot Integer(5)"},
      {"1. x", R"(Integer(1) Dot Ident("x"))"},
      {"12abc", R"(Integer(12) Ident("abc"))"},
      {"0x1fg 0o78", R"(Integer(31) Ident("g") Integer(7) Integer(8))"},
      {"a != b", R"(Ident("a") Bang Eq Ident("b"))"},
      {"(a)-->(b)", R"(LParen Ident("a") RParen Minus Minus Gt LParen Ident("b") RParen)"},
      {"<-- <> <= >= =~ += || :: .. |&!^%*/;,",
       "Lt Minus Minus Neq Lte Gte RegexMatch PlusEq ConcatOp DoubleColon DotDot Pipe Amp Bang "
       "Caret Percent Star Slash Semicolon Comma"},
      {"[]{}:.", "LBracket RBracket LBrace RBrace Colon Dot"},
      {"x // comment", R"(Ident("x"))"},
      {"x /* a */ y /**/ z", R"(Ident("x") Ident("y") Ident("z"))"},
      // Inside the quotes a doubled backtick is one.
      {"`` `a``b` `x y\n`", R"(Ident("") Ident("a`b") Ident("x y\n"))"},
      {"`a````b` `c``` `d`", R"(Ident("a``b") Ident("c`") Ident("d"))"},
      {"`é``` ``", R"(Ident("é`") Ident(""))"},
      {"_x __y", R"(Ident("_x") Ident("__y"))"},
      {"optional ALL Csv analyze", "Optional All Csv Analyze"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lex(c.text), c.tokens) << c.text;
  }
}

TEST(LexerTokens, AllKeywordsAreRecognised) {
  const std::string words =
      "MATCH OPTIONAL WHERE RETURN WITH UNWIND FOREACH UNION ALL CREATE DELETE DETACH SET REMOVE "
      "MERGE ON ORDER BY ASC DESC SKIP LIMIT AS DISTINCT CASE WHEN THEN ELSE END AND OR XOR NOT "
      "IN IS CONTAINS STARTS ENDS EXISTS COUNT NULL TRUE FALSE ASCENDING DESCENDING CALL YIELD "
      "INDEX USING SCAN DROP FOR ANALYZE GRAPH EXPLAIN PROFILE CONSTRAINT REQUIRE UNIQUE SHOW "
      "LOAD CSV";
  const auto tokens = tokenize(words);
  ASSERT_EQ(tokens.size(), 63u);
  for (int i = 0; i < 62; ++i) {
    EXPECT_EQ(static_cast<int>(tokens[i].token.kind()), static_cast<int>(TokenKind::Match) + i)
        << token_text(tokens[i].token);
  }
  // Any letter case is the same keyword; near misses are identifiers.
  EXPECT_EQ(lex("descending dEsCeNdInG constrainT Ascending"),
            "Descending Descending Constraint Ascending");
  EXPECT_EQ(lex("DESCENDINX ASCENDINX CONSTRAINS MATC_ MATCH1 _AS A1 OPTIONA1"),
            R"(Ident("DESCENDINX") Ident("ASCENDINX") Ident("CONSTRAINS") Ident("MATC_") )"
            R"(Ident("MATCH1") Ident("_AS") Ident("A1") Ident("OPTIONA1"))");
}

TEST(LexerStrings, EscapesAndQuotes) {
  const std::vector<LexCase> cases = {
      {R"('it''s')", R"(StringLit("it's"))"},
      {R"("say ""hi""")", R"(StringLit("say \"hi\""))"},
      {R"('a "b"')", R"(StringLit("a \"b\""))"},
      {R"("a 'b'")", R"(StringLit("a 'b'"))"},
      {R"('\u0041\u00e9\u+041')", R"(StringLit("AéA"))"},
      {R"('\"\'\\\b\f\n\r\t')", R"(StringLit("\"'\\\u{8}\u{c}\n\r\t"))"},
      {"'line\nbreak é'", R"(StringLit("line\nbreak é"))"},
      {"''", R"(StringLit(""))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lex(c.text), c.tokens) << c.text;
  }
}

struct SpanCase {
  std::string text;
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // including Eof
};

TEST(LexerSpans, CoverWholeLexemes) {
  const std::vector<SpanCase> cases = {
      {"", {{0, 0}}},
      {"  /* c */ // x", {{14, 14}}},
      {"'é' x", {{0, 4}, {5, 6}, {6, 6}}},
      {"`a b`.x", {{0, 5}, {5, 6}, {6, 7}, {7, 7}}},
      {"$p 0x1F .5", {{0, 2}, {3, 7}, {8, 10}, {10, 10}}},
      {"'\u00e9' <=", {{0, 4}, {5, 7}, {7, 7}}},
  };
  for (const auto& c : cases) {
    const auto tokens = tokenize(c.text);
    ASSERT_EQ(tokens.size(), c.spans.size()) << c.text;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      EXPECT_EQ(tokens[i].start, c.spans[i].first) << c.text << " token " << i;
      EXPECT_EQ(tokens[i].end, c.spans[i].second) << c.text << " token " << i;
    }
    EXPECT_EQ(tokens.back().token.kind(), TokenKind::Eof);
  }
}

struct ErrorCase {
  std::string text;
  std::string error;
};

TEST(LexerErrors, MessagesAndPositions) {
  const std::vector<ErrorCase> cases = {
      {"x /* open", "syntax error at position 2: unterminated block comment"},
      {"/*/", "syntax error at position 0: unterminated block comment"},
      {"$ x", "syntax error at position 0: expected parameter name after '$'"},
      {"RETURN $", "syntax error at position 7: expected parameter name after '$'"},
      {"`abc", "syntax error at position 0: unterminated backtick-quoted identifier"},
      {"RETURN `a``b", "syntax error at position 7: unterminated backtick-quoted identifier"},
      // The engine's generated names begin with a backtick; no written name can.
      {"RETURN 1 AS ```x`",
       "syntax error at position 12: a backtick-quoted name cannot begin "
       "with a backtick"},
      {"RETURN ````",
       "syntax error at position 7: a backtick-quoted name cannot begin with a "
       "backtick"},
      {"RETURN 'abc", "syntax error at position 7: unterminated string literal"},
      {"RETURN \"a''", "syntax error at position 7: unterminated string literal"},
      {"'abc\\", "syntax error at position 5: unterminated string escape"},
      {"'a\\q'", "syntax error at position 3: invalid escape sequence: \\q"},
      {"'a\\é'", "syntax error at position 3: invalid escape sequence: \\é"},
      {"'\\u12", "syntax error at position 3: incomplete unicode escape"},
      {"'\\u12x4'", "syntax error at position 3: invalid unicode escape: \\u12x4"},
      {"'\\u123é'", "syntax error at position 3: invalid unicode escape: \\u123é"},
      {"'\\uD800'", "syntax error at position 3: invalid unicode codepoint: \\uD800"},
      {"'\\udfff'", "syntax error at position 3: invalid unicode codepoint: \\udfff"},
      {"x 0x", "syntax error at position 2: expected hex digits after 0x"},
      {"0Xg", "syntax error at position 0: expected hex digits after 0x"},
      {"0o8", "syntax error at position 0: expected octal digits after 0o"},
      {"RETURN 1ex", "syntax error at position 7: expected exponent digits"},
      {"1.5e+", "syntax error at position 0: expected exponent digits"},
      {"1e400", "syntax error at position 0: floating point number is too large"},
      {"123456789e305", "syntax error at position 0: floating point number is too large"},
      {"RETURN é", "syntax error at position 7: unexpected character 'é'"},
      {"é", "syntax error at position 0: unexpected character 'é'"},
      {"#", "syntax error at position 0: unexpected character '#'"},
      {"x \v", "syntax error at position 2: unexpected character '\\u{b}'"},
      {"x \x7f", "syntax error at position 2: unexpected character '\\u{7f}'"},
      {"'\\\x01'", "syntax error at position 2: invalid escape sequence: \\\\u{1}"},
      {"'\\u12\n4'", "syntax error at position 3: invalid unicode escape: \\u12\\n4"},
      {"x \xff", "syntax error at position 2: unexpected character '\xEF\xBF\xBD'"},
      // Nothing is lexed past the first error.
      {"'\\q' /* open", "syntax error at position 2: invalid escape sequence: \\q"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lex_error(c.text), c.error) << c.text;
  }
  try {
    tokenize(std::string("x \0", 3));
    ADD_FAILURE() << "NUL must not lex";
  } catch (const CypherError& e) {
    EXPECT_STREQ(e.what(), "syntax error at position 2: unexpected character '\\0'");
    EXPECT_EQ(e.position(), 2u);
  }
}

TEST(LexerNumbers, UnderflowIsZeroButDenormalsSurvive) {
  EXPECT_EQ(tokenize("1e-400")[0].token.number(), 0.0);
  EXPECT_EQ(tokenize("0.000e999")[0].token.number(), 0.0);
  EXPECT_GT(tokenize("4e-320")[0].token.number(), 0.0);
  EXPECT_EQ(tokenize("1.7976931348623157e308")[0].token.number(), 1.7976931348623157e308);
  EXPECT_EQ(tokenize("0.0000001e-400")[0].token.number(), 0.0);
  EXPECT_EQ(lex_error("0.1e99999999999999999999"),
            "syntax error at position 0: floating point number is too large");
}

TEST(LexerTokens, TokensEqualComparesPayloads) {
  EXPECT_TRUE(tokens_equal(Token::integer(3), Token::integer(3)));
  EXPECT_FALSE(tokens_equal(Token::integer(3), Token::integer(4)));
  EXPECT_FALSE(tokens_equal(Token::number(NAN), Token::number(NAN)));
  EXPECT_TRUE(tokens_equal(Token::with_text(TokenKind::Ident, "a"),
                           Token::with_text(TokenKind::Ident, "a")));
  EXPECT_FALSE(tokens_equal(Token::with_text(TokenKind::Ident, "a"),
                            Token::with_text(TokenKind::StringLit, "a")));
  EXPECT_TRUE(tokens_equal(Token(TokenKind::RParen), Token(TokenKind::RParen)));
}

struct FloatCase {
  double value;
  std::string text;
};

TEST(LexerTokenText, FloatAndStringForms) {
  const std::vector<FloatCase> cases = {
      {1.0, "1.0"},
      {0.25, "0.25"},
      {123.5, "123.5"},
      {1e16, "1e16"},
      {2.5e-7, "2.5e-7"},
      {1e-5, "1e-5"},
      {0.0001, "0.0001"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {NAN, "NaN"},
      {INFINITY, "inf"},
      {-INFINITY, "-inf"},
      {1.5e-5, "1.5e-5"},
      {-1e20, "-1e20"},
      {1e15, "1000000000000000.0"},
      {1.2345678901234568e17, "1.2345678901234568e17"},
      {5e-324, "5e-324"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_debug_float(out, c.value);
    EXPECT_EQ(out, c.text);
  }
  EXPECT_EQ(token_text(Token::with_text(TokenKind::StringLit, std::string("a\"\\\t\r\n\0b", 8))),
            R"(StringLit("a\"\\\t\r\n\0b"))");
  // Non-printable and combining characters are escaped; other characters stay as written.
  EXPECT_EQ(token_text(Token::with_text(TokenKind::Ident, "\x01\u00a0\u0301\u200b'é😀")),
            R"(Ident("\u{1}\u{a0}\u{301}\u{200b}'é😀"))");
  // Invalid UTF-8 stays distinguishable.
  EXPECT_EQ(token_text(Token::with_text(TokenKind::Ident, "\xff")), R"(Ident("\x{ff}"))");
  EXPECT_EQ(token_text(Token(TokenKind::RParen)), "RParen");
  EXPECT_EQ(token_text(Token::integer(-5)), "Integer(-5)");
  std::string ch;
  append_debug_char(ch, U'\'');
  append_debug_char(ch, U'"');
  EXPECT_EQ(ch, R"('\'''"')");
}

TEST(LexerErrors, CypherErrorTextForms) {
  EXPECT_STREQ(CypherError::syntax("unterminated string literal", 0).what(),
               "syntax error at position 0: unterminated string literal");
  EXPECT_STREQ(CypherError::type("").what(), "type error: ");
  EXPECT_STREQ(CypherError::semantic("x").what(), "semantic error: x");
  EXPECT_STREQ(CypherError::runtime("query timed out").what(), "runtime error: query timed out");
  const CypherError graph(lumivale::core::GraphError(lumivale::core::GraphError::NodeNotFound{7}));
  EXPECT_EQ(graph.kind(), CypherError::Kind::Graph);
  EXPECT_EQ(std::string(graph.what()), "graph error: " + graph.graph_error()->message());
  EXPECT_EQ(graph.graph_error()->kind(), lumivale::core::GraphErrorKind::NodeNotFound);
  const auto e = CypherError::syntax("m", 12);
  EXPECT_EQ(e.position(), 12u);
  EXPECT_EQ(e.message(), "m");
}

}  // namespace

namespace {

TEST(LexerUnicode, CaseMappingAndWhiteSpace) {
  EXPECT_EQ(unicode_upper("straße Abc"), "STRASSE ABC");
  EXPECT_EQ(unicode_lower("ÄBC Xyz"), "äbc xyz");
  EXPECT_EQ(unicode_upper("local datetime"), "LOCAL DATETIME");
  EXPECT_EQ(ascii_lower("ÄBC"), "Äbc");
  EXPECT_TRUE(equals_ascii_ci("TyPeD", "typed"));
  EXPECT_FALSE(equals_ascii_ci("typed_", "typed"));
  const std::pair<std::string_view, std::string_view> trims[] = {
      // U+3000 ideographic space, U+00A0 no-break space, U+2028 line separator are White_Space.
      {"\u3000\u00a0 a b\t\u2028\n", "a b"},
      {" \u200b ", "\u200b"},  // zero-width space is not White_Space
      {"   ", ""},
      {"\u2029\u0085", ""},
      {"x\xff ", "x\xff"},
      {"\t\n\v\f\r a\r\n", "a"},
      {"\x1c a \x1f", "\x1c a \x1f"},  // the ASCII separators are not White_Space
      {" \x85 ", "\x85"},              // a lone continuation byte, not U+0085
      {"a\x80\x80\x80\x80\x80 ", "a\x80\x80\x80\x80\x80"},
      {"\xe3\x80 ", "\xe3\x80"},  // U+3000 cut short
  };
  for (const auto& [text, trimmed] : trims) EXPECT_EQ(trim_white_space(text), trimmed) << text;
  const Utf8Char bad = decode_utf8("\xc3", 0);
  EXPECT_FALSE(bad.valid);
  EXPECT_EQ(bad.length, 1u);
  EXPECT_FALSE(decode_utf8("\xed\xa0\x80", 0).valid);  // an encoded surrogate
  EXPECT_FALSE(decode_utf8("\xc0\xaf", 0).valid);      // an overlong form
  const Utf8Char emoji = decode_utf8("😀", 0);
  EXPECT_EQ(emoji.code_point, U'😀');
  EXPECT_EQ(emoji.length, 4u);
}

}  // namespace

TEST(ParseI64Radix, SignsDigitsAndRange) {
  struct Case {
    std::string_view text;
    unsigned radix;
    std::optional<std::int64_t> expected;
  };
  const std::vector<Case> cases = {
      {"0", 10, 0},
      {"+41", 10, 41},
      {"-41", 10, -41},
      {"007", 10, 7},
      {"9223372036854775807", 10, std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", 10, std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", 10, std::nullopt},
      {"-9223372036854775809", 10, std::nullopt},
      {"99999999999999999999999", 10, std::nullopt},
      {"", 10, std::nullopt},
      {"+", 10, std::nullopt},
      {"-", 10, std::nullopt},
      {" 1", 10, std::nullopt},
      {"1 ", 10, std::nullopt},
      {"1.0", 10, std::nullopt},
      {"+-1", 10, std::nullopt},
      {"1a", 10, std::nullopt},
      {"ff", 16, 255},
      {"-FF", 16, -255},
      {"7fffffffffffffff", 16, std::numeric_limits<std::int64_t>::max()},
      {"8000000000000000", 16, std::nullopt},
      {"102", 2, std::nullopt},
      {"zz", 36, 1295},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_i64_radix(c.text, c.radix), c.expected)
        << '"' << c.text << "\" radix " << c.radix;
  }
}
