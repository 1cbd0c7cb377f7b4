#include "cli/helper/highlight.h"

#include <gtest/gtest.h>

#include <string>

namespace lumivale::cli::helper {
namespace {

#define KW(x) "\x1b[1;34m" x "\x1b[0m"
#define STR(x) "\x1b[32m" x "\x1b[0m"
#define NUM(x) "\x1b[33m" x "\x1b[0m"
#define CMT(x) "\x1b[90m" x "\x1b[0m"

TEST(Highlight, ColoursEachTokenKindWithExactBytes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"match (n) return n", KW("match") " (n) " KW("return") " n"},
      {"MATCH (n:Person) WHERE n.age > 3 RETURN n",
       KW("MATCH") " (n:Person) " KW("WHERE") " n.age > " NUM("3") " " KW("RETURN") " n"},
      // Strings: a doubled quote stays inside, a backslash escapes nothing, an open string runs
      // to the end across line feeds, the other quote kind is ordinary inside.
      {"'it''s'", STR("'it''s'")},
      {"'a\\'b' c", STR("'a\\'") "b" STR("' c")},
      {"RETURN 'open\nstill", KW("RETURN") " " STR("'open\nstill")},
      {"\"say 'hi'\" x", STR("\"say 'hi'\"") " x"},
      {"''", STR("''")},
      // Numbers: a minus joins at the start and after anything but a letter, digit or "_".
      {"-1", NUM("-1")},
      {"x -1", "x " NUM("-1")},
      {"(-1)", "(" NUM("-1") ")"},
      {"x-1", "x-" NUM("1")},
      {"_-1", "_-" NUM("1")},
      {"--1", "-" NUM("-1")},
      {"a - b", "a - b"},
      {"1.5", NUM("1.5")},
      {".5", "." NUM("5")},
      {"1.2.3", NUM("1.2.3")},
      {"1e5", NUM("1") "e5"},
      {"0x1F", NUM("0") "x1F"},
      // Comments run to the line feed, also straight after a word; slash-star opens nothing.
      {"// c\nMATCH", CMT("// c") "\n" KW("MATCH")},
      {"n// c", "n" CMT("// c")},
      {"a / b /* c */", "a / b /* c */"},
      {"RETURN 1; // done", KW("RETURN") " " NUM("1") "; " CMT("// done")},
      // Words: looked up whole and upper-cased; backquotes and parameters get nothing of their
      // own.
      {"`MATCH`", "`" KW("MATCH") "`"},
      {"$param n.name", "$param n.name"},
      {"LIMIT10", "LIMIT10"},
      {"x_match matchx", "x_match matchx"},
      {"fieldTerminator", KW("fieldTerminator")},
      {"m\xc3\xa4tch", "m\xc3\xa4tch"},
      {"MATCH\xc3\xa9", "MATCH\xc3\xa9"},
      // A non-ASCII digit starts nothing but continues a word.
      {"\xd9\xa3 1", "\xd9\xa3 " NUM("1")},
      {"match\xd9\xa3", "match\xd9\xa3"},
      {"\xd9\xa3-1", "\xd9\xa3-" NUM("1")},
      // Bytes that are not UTF-8 are kept as they are.
      {"\xff'a", "\xff" STR("'a")},
      {"\xc3(MATCH", "\xc3(" KW("MATCH")},
      {"\x01\x1b[31m", "\x01\x1b[" NUM("31") "m"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(highlight_cypher(c.in, true), c.out) << "input: " << c.in;
  }
}

TEST(Highlight, DisabledReturnsTheTextUnchanged) {
  for (std::string text : {"", "match (n) return 'x", "// c\n-1", "\xff\xfe"}) {
    EXPECT_EQ(highlight_cypher(text, false), text);
  }
}

TEST(Highlight, KeepsEveryByteOfLongMixedText) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "MATCH (n {x: 'a''b', y: -1.5}) // c\n\xe2\x80\x9c\xff";
  const std::string out = highlight_cypher(text, true);
  std::string stripped;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\x1b') {
      const std::size_t m = out.find('m', i);
      ASSERT_NE(m, std::string::npos);
      i = m;
      continue;
    }
    stripped += out[i];
  }
  EXPECT_EQ(stripped, text);
}

}  // namespace
}  // namespace lumivale::cli::helper
