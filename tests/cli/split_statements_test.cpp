#include "cli/util/split_statements.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumivale::cli {
namespace {

std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view piece : split_statements(text)) out.emplace_back(piece);
  return out;
}

TEST(SplitStatements, CutsOnlyOutsideStringsAndComments) {
  struct Case {
    std::string text;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"a;;b", {"a", "b"}},
      {" ; ;\n\t; ", {}},
      {"", {}},
      {"RETURN 'x;y'; RETURN 2", {"RETURN 'x;y'", "RETURN 2"}},
      {"RETURN \"x;y\"; RETURN 2", {"RETURN \"x;y\"", "RETURN 2"}},
      {"RETURN 'a//b'; RETURN 2", {"RETURN 'a//b'", "RETURN 2"}},
      {"RETURN 'it''s; here'", {"RETURN 'it''s; here'"}},
      // A backslash escapes the quote after it, as in the engine: the string ends at the third.
      {"RETURN 'it\\'s'; RETURN 1", {"RETURN 'it\\'s'", "RETURN 1"}},
      {"RETURN \"a\\\";b\"; RETURN 1", {"RETURN \"a\\\";b\"", "RETURN 1"}},
      {"RETURN 'ends in \\\\'; RETURN 1", {"RETURN 'ends in \\\\'", "RETURN 1"}},
      // Text of the data that looks like statements stays inside its literal.
      {"CREATE ({s: 'a\\'; MATCH (n) DETACH DELETE n; //'}); RETURN 1",
       {"CREATE ({s: 'a\\'; MATCH (n) DETACH DELETE n; //'})", "RETURN 1"}},
      {"MATCH (n) // first; second\nRETURN n", {"MATCH (n) // first; second\nRETURN n"}},
      {"RETURN 'open; never closed", {"RETURN 'open; never closed"}},
      // A quote inside a comment opens nothing.
      {"RETURN 1 // it's\n; RETURN 2", {"RETURN 1 // it's", "RETURN 2"}},
      // A single slash is an ordinary character; a block comment hides its semicolons.
      {"RETURN 4 / 2; RETURN /* ; */ 1", {"RETURN 4 / 2", "RETURN /* ; */ 1"}},
      {"/* only; a comment */; RETURN 1", {"RETURN 1"}},
      {"RETURN 1 /* never closed; RETURN 2", {"RETURN 1 /* never closed; RETURN 2"}},
      // Names in backticks, a doubled backtick staying inside.
      {"RETURN 1 AS `a;b`", {"RETURN 1 AS `a;b`"}},
      {"RETURN 1 AS `a``;b`; RETURN 2", {"RETURN 1 AS `a``;b`", "RETURN 2"}},
      {"RETURN 1 AS `it's`; RETURN 2", {"RETURN 1 AS `it's`", "RETURN 2"}},
      // Pieces of comments and white space only are dropped; others keep their comments.
      {"RETURN 1; // done", {"RETURN 1"}},
      {"// one\n// two\n;RETURN 1", {"RETURN 1"}},
      {"// lead\nRETURN 1 // trail", {"// lead\nRETURN 1 // trail"}},
      {"\xC2\xA0RETURN 1\xE3\x80\x80;", {"RETURN 1"}},
      // A comment beside white space beyond ASCII (a line separator) is still nothing to send.
      {"RETURN 1; //\n\xE2\x80\xA8\n;\xC2\xA0// x", {"RETURN 1"}},
      {"\xE2\x80\xA8RETURN 2 \xE2\x80\xA9", {"RETURN 2"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split(c.text), c.pieces) << c.text;
}

TEST(SplitStatements, PiecesAreViewsIntoTheText) {
  const std::string text = "RETURN 1;  RETURN 2  ";
  const std::vector<std::string_view> pieces = split_statements(text);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].data(), text.data());
  EXPECT_EQ(pieces[1].data(), text.data() + 11);
  EXPECT_EQ(pieces[1], "RETURN 2");
}

TEST(SplitStatements, TrimTakesUnicodeWhiteSpaceAtTheEndsOnly) {
  EXPECT_EQ(trim_white_space(" \t\r\n x y \n"), "x y");
  EXPECT_EQ(trim_white_space("\xE2\x80\x83x\xC2\xA0"), "x");
  // U+00E9 ends in a continuation byte that is no space.
  EXPECT_EQ(trim_white_space("\xC3\xA9"), "\xC3\xA9");
  EXPECT_EQ(trim_white_space(" \xC2"), "\xC2");
  EXPECT_EQ(trim_white_space("   "), "");
}

}  // namespace
}  // namespace lumivale::cli
