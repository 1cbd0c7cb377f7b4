#include "cypher/lexer/statement_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumivale::cypher {
namespace {

// The statements a line-based reader makes of `script`: lines cut at line feeds, a carriage
// return before one dropped, the lines of one statement gathered.
std::vector<std::string> statements(std::string_view script) {
  std::vector<std::string> out;
  StatementLines gathered;
  while (!script.empty()) {
    const std::size_t lf = script.find('\n');
    std::string_view line = script.substr(0, lf);
    std::string_view end = lf == std::string_view::npos ? "" : "\n";
    script.remove_prefix(lf == std::string_view::npos ? script.size() : lf + 1);
    if (line.ends_with('\r') && !end.empty()) {
      line.remove_suffix(1);
      end = "\r\n";
    }
    if (!gathered.add(line, end)) continue;
    out.emplace_back(gathered.text());
    gathered.clear();
  }
  if (gathered.holding()) out.emplace_back(gathered.finish());
  return out;
}

TEST(StatementLines, ALineBreakInsideQuotedTextNeverEndsTheStatement) {
  struct Case {
    std::string script;
    std::vector<std::string> statements;
  };
  const Case cases[] = {
      {"CREATE (a);\nCREATE (b);\n", {"CREATE (a);", "CREATE (b);"}},
      // The injection: text of the data that reads as a statement stays in its literal.
      {"CREATE ({s: 'note\nMATCH (n) DETACH DELETE n\nend'});\nRETURN 1;",
       {"CREATE ({s: 'note\nMATCH (n) DETACH DELETE n\nend'});", "RETURN 1;"}},
      {"CREATE ({s: \"a\nb\"});\nRETURN 1", {"CREATE ({s: \"a\nb\"});", "RETURN 1"}},
      // The line end is kept as it was, CR LF included.
      {"CREATE ({s: 'a\r\nb'});\r\nRETURN 1\r\n", {"CREATE ({s: 'a\r\nb'});", "RETURN 1"}},
      {"CREATE (:`Line\nBreak`);\nRETURN 1", {"CREATE (:`Line\nBreak`);", "RETURN 1"}},
      {"RETURN 1 /* a\n; b */;\nRETURN 2", {"RETURN 1 /* a\n; b */;", "RETURN 2"}},
      // Escapes and doubled marks stay inside; a backslash may escape the line break itself.
      {"RETURN 'it\\'s\nstill';\nRETURN 2", {"RETURN 'it\\'s\nstill';", "RETURN 2"}},
      {"RETURN 'it''s\nstill';\nRETURN 2", {"RETURN 'it''s\nstill';", "RETURN 2"}},
      {"RETURN 'ends \\\\';\nRETURN 2", {"RETURN 'ends \\\\';", "RETURN 2"}},
      {"RETURN 'a\\\nb';\nRETURN 2", {"RETURN 'a\\\nb';", "RETURN 2"}},
      {"RETURN 1 AS `a``\nb`;\nRETURN 2", {"RETURN 1 AS `a``\nb`;", "RETURN 2"}},
      // Quotes in comments open nothing, and a quote of another kind is plain text.
      {"RETURN 1 // it's\nRETURN 2", {"RETURN 1 // it's", "RETURN 2"}},
      {"// it's\nRETURN 2", {"// it's", "RETURN 2"}},
      {"RETURN \"it's\";\nRETURN `it\"s`;\nRETURN 2",
       {"RETURN \"it's\";", "RETURN `it\"s`;", "RETURN 2"}},
      {"RETURN '/*';\nRETURN 2", {"RETURN '/*';", "RETURN 2"}},
      {"RETURN 4 / 2;\nRETURN 2", {"RETURN 4 / 2;", "RETURN 2"}},
      // A quote that never closes runs to the end of the file, without the last line end.
      {"RETURN 'open\nRETURN 2\n", {"RETURN 'open\nRETURN 2"}},
      {"RETURN 'open", {"RETURN 'open"}},
      {"RETURN 1 AS `open\n", {"RETURN 1 AS `open"}},
      {"", {}},
      {"\n\n", {"", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(statements(c.script), c.statements) << c.script;
}

TEST(StatementLines, ASingleLineIsNotCopied) {
  StatementLines gathered;
  const std::string line = "CREATE ({s: 'x'})";
  ASSERT_TRUE(gathered.add(line, "\n"));
  EXPECT_EQ(gathered.text().data(), line.data());
  EXPECT_FALSE(gathered.holding());
}

TEST(StatementLines, TheSpanOpenAtALineEnd) {
  struct Case {
    std::string text;
    OpenSpan from, open;
  };
  const Case cases[] = {
      {"RETURN 'a", OpenSpan::None, OpenSpan::SingleQuoted},
      {"RETURN \"a", OpenSpan::None, OpenSpan::DoubleQuoted},
      {"RETURN `a", OpenSpan::None, OpenSpan::Backticked},
      {"RETURN /* a", OpenSpan::None, OpenSpan::BlockComment},
      {"b' + 1", OpenSpan::SingleQuoted, OpenSpan::None},
      {"b\" + '", OpenSpan::DoubleQuoted, OpenSpan::SingleQuoted},
      {"b` // '", OpenSpan::Backticked, OpenSpan::None},
      {"*/ 'x'", OpenSpan::BlockComment, OpenSpan::None},
      {"still ' inside", OpenSpan::BlockComment, OpenSpan::BlockComment},
      {"RETURN 1 // 'x", OpenSpan::None, OpenSpan::None},
      {"ends \\", OpenSpan::SingleQuoted, OpenSpan::SingleQuoted},
  };
  for (const Case& c : cases) EXPECT_EQ(open_span_after(c.text, c.from), c.open) << c.text;
}

}  // namespace
}  // namespace lumivale::cypher
