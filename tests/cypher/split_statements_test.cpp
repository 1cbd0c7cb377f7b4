// Where a script is cut into statements: only at a ";" the lexer would read as one.
#include "cypher/lexer/split_statements.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumivale::cypher {
namespace {

std::vector<std::string> split(std::string_view script) {
  std::vector<std::string> out;
  for (std::string_view s : split_statements(script)) out.emplace_back(s);
  return out;
}

TEST(split_statements, CutsOnlyWhereTheLexerEndsAStatement) {
  struct Case {
    const char* script;
    std::vector<std::string> statements;
  };
  const Case cases[] = {
      {"", {}},
      {" ;;\n; ", {}},
      {"CREATE (:A); ;MATCH (n) RETURN n;", {"CREATE (:A)", "MATCH (n) RETURN n"}},
      {"RETURN 1", {"RETURN 1"}},
      {"RETURN 'a;b'; RETURN 2", {"RETURN 'a;b'", "RETURN 2"}},
      {"RETURN \"a;b\";RETURN 2", {"RETURN \"a;b\"", "RETURN 2"}},
      {"MATCH (`a;b`) RETURN 1;RETURN 2", {"MATCH (`a;b`) RETURN 1", "RETURN 2"}},
      // Escaped and doubled quotes stay inside their literal.
      {"RETURN 'it\\'s;' ; RETURN 2", {"RETURN 'it\\'s;'", "RETURN 2"}},
      {"RETURN \"q\\\";\" ; RETURN 2", {"RETURN \"q\\\";\"", "RETURN 2"}},
      {"RETURN 'a''b;c';RETURN 2", {"RETURN 'a''b;c'", "RETURN 2"}},
      {"RETURN '\\\\';RETURN 2", {"RETURN '\\\\'", "RETURN 2"}},
      // The other quote is plain text inside a literal.
      {"RETURN \"it's\";RETURN '\"'", {"RETURN \"it's\"", "RETURN '\"'"}},
      // Comments: a ";" inside cuts nothing, and a comment alone is no statement.
      {"// x; MATCH (n) DETACH DELETE n\nRETURN 1", {"// x; MATCH (n) DETACH DELETE n\nRETURN 1"}},
      {"RETURN 1 /* ; */ + 1; /* only; a comment */ ; // tail;", {"RETURN 1 /* ; */ + 1"}},
      {"RETURN 1; // c\n  ;RETURN 2", {"RETURN 1", "RETURN 2"}},
      {"RETURN 8/2; RETURN 1", {"RETURN 8/2", "RETURN 1"}},
      // A literal inside a comment opens nothing.
      {"// it's\nRETURN 1;RETURN 2", {"// it's\nRETURN 1", "RETURN 2"}},
      {"/* ` */ RETURN 1;RETURN 2", {"/* ` */ RETURN 1", "RETURN 2"}},
      // Unicode white space is trimmed and alone makes no statement.
      {"\xC2\xA0RETURN 1\xE3\x80\x80;\xE2\x80\xA8;", {"RETURN 1"}},
      {"RETURN 'é;ü' ;", {"RETURN 'é;ü'"}},
      // A stray lead byte takes no ";" or blank after it into its character.
      {"RETURN 1\xE3;RETURN 2", {"RETURN 1\xE3", "RETURN 2"}},
      {"RETURN 1\xF0\x9F;\xE2\x80\xA8;", {"RETURN 1\xF0\x9F"}},
      // Unterminated forms run to the end.
      {"RETURN 'open; RETURN 2", {"RETURN 'open; RETURN 2"}},
      {"RETURN 1 /* open; RETURN 2", {"RETURN 1 /* open; RETURN 2"}},
      {"MATCH (`open; RETURN 2", {"MATCH (`open; RETURN 2"}},
      {"RETURN 'a\\", {"RETURN 'a\\"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split(c.script), c.statements) << c.script;
}

TEST(split_statements, StatementsAreViewsIntoTheScriptInOrder) {
  const std::string script = "CREATE (:A);\n  MATCH (n) RETURN n ;";
  const std::vector<std::string_view> parts = split_statements(script);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].data(), script.data());
  EXPECT_EQ(parts[1].data(), script.data() + script.find("MATCH"));
  EXPECT_EQ(parts[1], "MATCH (n) RETURN n");
}

TEST(split_statements, LongScriptsNeedNoDepth) {
  // Many statements and a deep run of nested comments' openers: one flat pass.
  std::string script;
  for (int i = 0; i < 20000; ++i) script += "CREATE (:P {id: " + std::to_string(i) + "});\n";
  script += std::string(100000, '(') + "/*" + std::string(1000, '\'');
  const auto parts = split_statements(script);
  ASSERT_EQ(parts.size(), 20001u);
  EXPECT_EQ(parts[19999], "CREATE (:P {id: 19999})");
}

}  // namespace
}  // namespace lumivale::cypher
