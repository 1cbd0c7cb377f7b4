// The Cypher script import on small scripts: what each line counts as, the line numbers and texts
// of failures, the automatic and the named indexes, the rollback of a failing statement, the
// reader's edges (byte-order mark, carriage returns, lines longer than the read buffer, invalid
// UTF-8) and the saved file, read back and queried.
#include "admin/cypher_import.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "admin/index_statements.h"
#include "core/storage/database_file.h"
#include "core/storage/database_lock.h"
#include "cypher/debug_text.h"
#include "cypher/session/session.h"

namespace lumivale::admin {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  std::string printed;               // everything printed, the final "Done in" line left out
  std::optional<std::string> error;  // the ImportError's text
  CypherImportCounts counts;
};

class CypherImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("cypher_import_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  std::string write(const std::string& name, const std::string& bytes) const {
    std::ofstream(path(name), std::ios::binary) << bytes;
    return path(name);
  }

  Outcome run(const std::string& script, bool skip_errors = false,
              const std::vector<std::string>& indexes = {}, CypherImportTuning tuning = {},
              bool draw = false) {
    return run_file(write("in.cypher", script), skip_errors, indexes, tuning, draw);
  }

  Outcome run_file(const std::string& input, bool skip_errors,
                   const std::vector<std::string>& indexes, CypherImportTuning tuning = {},
                   bool draw = false) {
    Outcome o;
    tuning.counts = &o.counts;
    std::FILE* file = std::tmpfile();
    {
      Progress progress(file, draw);
      try {
        run_cypher_import(input, out(), skip_errors, indexes, progress, tuning);
      } catch (const ImportError& e) {
        o.error = e.what();
      }
    }
    std::fflush(file);
    std::rewind(file);
    char buf[4096];
    std::size_t n;
    std::string all;
    while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) all.append(buf, n);
    std::fclose(file);
    std::istringstream lines(all);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("Done in ", 0) == 0) {
        done_line_ = line;
        continue;
      }
      o.printed += line + "\n";
    }
    return o;
  }

  std::string out() const { return path("out.lmvb"); }

  // The first column of every row, as debug text, of the statement run on the saved file.
  std::vector<std::string> query(const std::string& statement) const {
    core::LoadedFile loaded = core::load_database_file(out());
    const auto result = cypher::session::execute_query(loaded.graph, statement, {});
    std::vector<std::string> values;
    for (const auto& record : result.records) {
      const cypher::CypherValue& v = record.at(0);
      if (v.is(cypher::ValueKind::Integer)) {
        values.push_back(std::to_string(v.as_int()));
      } else if (v.is(cypher::ValueKind::String)) {
        values.push_back(v.as_string());
      } else if (v.is(cypher::ValueKind::Bool)) {
        values.push_back(v.as_bool() ? "true" : "false");
      } else {
        values.push_back(cypher::fmt_debug_cypher_value(v));
      }
    }
    return values;
  }

  std::string index_names() const {
    std::string names;
    for (const std::string& n : query("SHOW INDEXES YIELD name RETURN name ORDER BY name")) {
      names += n + ";";
    }
    return names;
  }

  fs::path dir_;
  std::string done_line_;
};

std::string importing(const std::string& input, const char* mb = "0.0") {
  return "Importing " + input + " (" + mb + " MB)\n";
}

TEST_F(CypherImportTest, EveryLineCountsOnceAndNumbersFailures) {
  // Lines 5 and 8 fail; the rest run or are skipped.
  const std::string script =
      "CREATE (:A {v: 1});\r\n"
      "\r\n"
      "   // indented comment\r\n"
      " \t CREATE (:A {v: 2}) \t \r\n"
      "# not a comment\r\n"
      "\xE2\x80\x83"
      "CREATE (:A {v: 3});\xE2\x80\x83\r\n"  // U+2003 EM SPACE around it
      "CREATE (:A {v: 4}) ;\r\n"
      "/ / not a comment either\n"
      "//\n"
      "CREATE (:A {v: 5})";
  const Outcome o = run(script, true);
  ASSERT_FALSE(o.error) << *o.error;
  EXPECT_EQ(o.counts.executed, 5u);
  EXPECT_EQ(o.counts.errors, 2u);
  EXPECT_EQ(o.counts.skipped, 3u);
  const std::string in = path("in.cypher");
  EXPECT_EQ(o.printed,
            importing(in) +
                "  error (line 5): syntax error at position 0: unexpected character '#'\n"
                "  error (line 8): syntax error at position 0: unexpected token: Slash\n"
                "Executed 5 statements: 5 nodes, 0 edges\n"
                "  (2 errors skipped)\n"
                "  (3 blank/comment lines skipped)\n"
                "Saving to " +
                out() + "...\n");
  EXPECT_EQ(query("MATCH (n:A) RETURN n.v ORDER BY n.v"),
            (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  EXPECT_TRUE(done_line_.ends_with(" stmt/s)")) << done_line_;
}

// A statement whose string, name or comment goes on past its line takes in the lines after it:
// text of the data never runs as a statement, the line ends stay as written, and a failing
// statement is named by the line it begins on.
TEST_F(CypherImportTest, QuotedTextSpansLines) {
  const std::string script =
      "CREATE (:A {v: 1});\n"
      "CREATE (:A {v: 2, s: 'note\nMATCH (n) DETACH DELETE n\r\nend'});\n"
      "CREATE (:`Two\nMATCH (n) DETACH DELETE n\nLines` {v: 3});\n"
      "/* MATCH (n)\nDETACH DELETE n */ CREATE (:A {v: 4});\n"
      "CREATE (:A {v: 5, s: \"it\\\"s\n;\"}) RETURN 1 / 0;\n"
      "CREATE (:A {v: 6});\n"
      "CREATE (:A {v: 7, s: 'never closed\n"
      "CREATE (:A {v: 8});\n";
  const Outcome o = run(script, true);
  ASSERT_FALSE(o.error) << *o.error;
  EXPECT_EQ(o.counts.executed, 5u);
  EXPECT_EQ(o.counts.errors, 2u);
  const std::string printed = o.printed;
  EXPECT_NE(printed.find("  error (line 10): "), std::string::npos) << printed;
  EXPECT_NE(printed.find("  error (line 13): "), std::string::npos) << printed;
  EXPECT_EQ(query("MATCH (n) RETURN n.v ORDER BY n.v"),
            (std::vector<std::string>{"1", "2", "3", "4", "6"}));
  EXPECT_EQ(query("MATCH (n {v: 2}) RETURN n.s"),
            (std::vector<std::string>{"note\nMATCH (n) DETACH DELETE n\r\nend"}));
  EXPECT_EQ(query("MATCH (n {v: 3}) RETURN labels(n)[0]"),
            (std::vector<std::string>{"Two\nMATCH (n) DETACH DELETE n\nLines"}));
}

TEST_F(CypherImportTest, FailureStopsWithLineAndStatementAndWritesNothing) {
  const std::string script =
      "CREATE (:A)\n"
      "// one\n"
      "CREATE (:A)\n"
      "CREATE (:A)\n"
      "\n"
      "CREATE (:A)\n"
      "  RETURN 1 / 0 ;;  \n"
      "CREATE (:B)\n";
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "over an existing file" : "no file yet");
    if (existing) write("out.lmvb", "previous bytes");
    const Outcome o = run(script);
    ASSERT_TRUE(o.error);
    // Trimmed, one semicolon removed, and not trimmed again.
    EXPECT_TRUE(o.error->starts_with("line 7: ")) << *o.error;
    EXPECT_TRUE(o.error->ends_with("\n  query: RETURN 1 / 0 ;")) << *o.error;
    EXPECT_EQ(o.counts.executed, 4u);
    EXPECT_EQ(o.printed, importing(path("in.cypher")));
    if (existing) {
      std::ifstream f(out(), std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "previous bytes");
    } else {
      EXPECT_FALSE(fs::exists(out()));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}),
              existing ? 2 : 1);
  }
}

TEST_F(CypherImportTest, ErrorReportsStopAfterTenAndStatementsLeaveNothingBehind) {
  std::string script = "CREATE (:Kept)\n";
  for (int i = 0; i < 15; ++i) script += "UNWIND [1, 0] AS x CREATE (:H {v: 1 / x})\n";
  script += "CREATE (:Kept)\n";
  const Outcome o = run(script, true);
  ASSERT_FALSE(o.error) << *o.error;
  std::string expected = importing(path("in.cypher"));
  for (int line = 2; line <= 11; ++line) {
    expected += "  error (line " + std::to_string(line) + "): type error: division by zero\n";
  }
  expected +=
      "  (suppressing further error messages)\n"
      "Executed 2 statements: 2 nodes, 0 edges\n"
      "  (15 errors skipped)\n"
      "Saving to " +
      out() + "...\n";
  EXPECT_EQ(o.printed, expected);
  EXPECT_EQ(query("MATCH (n:H) RETURN count(n)"), std::vector<std::string>{"0"});
  EXPECT_EQ(query("MATCH (n:Kept) RETURN count(n)"), std::vector<std::string>{"2"});

  // Straight against the store, what the statement did before it failed stays.
  CypherImportTuning bare;
  bare.statement_transactions = false;
  ASSERT_FALSE(run(script, true, {}, bare).error);
  EXPECT_EQ(query("MATCH (n:H) RETURN count(n)"), std::vector<std::string>{"15"});
}

TEST_F(CypherImportTest, AutomaticIndexesBeforeTheFirstMatchOnly) {
  const std::string script =
      "CREATE (:Person {name: 'Ann', id: 1})-[:KNOWS {since: 2000}]->(:Person {id: 2})\n"
      "CREATE ({unlabelled: 1}), (:Bare)\n"
      "OPTIONAL MATCH (p:Person) RETURN p\n"
      "match (a:Person {id: 1}), (b:Person {id: 2}) CREATE (a)-[:LIKES]->(b)\n"
      "CREATE (:Late {k: 1})\n"
      "MATCH (n:Late) RETURN n\n";
  const Outcome o = run(script);
  ASSERT_FALSE(o.error) << *o.error;
  EXPECT_EQ(o.printed, importing(path("in.cypher")) +
                           "  Auto-creating 2 indexes for MATCH lookups...\n"
                           "  Created 2 indexes\n"
                           "Executed 6 statements: 5 nodes, 2 edges\n"
                           "Saving to " +
                           out() + "...\n");
  EXPECT_EQ(o.counts.indexes_created, 2u);
  EXPECT_EQ(index_names(), "auto_person_id;auto_person_name;");

  // A first MATCH before any node: nothing printed, and no later MATCH creates indexes.
  const Outcome early = run("MATCH (n) RETURN n\nCREATE (:P {k: 1})\nMATCH (n:P) RETURN n\n");
  ASSERT_FALSE(early.error) << *early.error;
  EXPECT_EQ(early.printed.find("Auto-creating"), std::string::npos) << early.printed;
  EXPECT_EQ(index_names(), "");
}

TEST_F(CypherImportTest, AutomaticIndexNamesQuoteAndClash) {
  // Names that are not identifiers get quoted statements that work; two labels that differ only in
  // case give one index name, and the second index is a warning that does not stop the run.
  const std::string script =
      "CREATE (:`My Label` {`my key`: 1}), (:`(x)` {v: 1})\n"
      "CREATE (:User {id: 1}), (:user {id: 2}), (:`ÄBC` {`ÖK`: 1})\n"
      "MATCH (n:`My Label` {`my key`: 1}) SET n.found = true\n";
  const Outcome o = run(script);
  ASSERT_FALSE(o.error) << *o.error;
  EXPECT_NE(o.printed.find("  Auto-creating 5 indexes for MATCH lookups...\n"), std::string::npos)
      << o.printed;
  EXPECT_NE(o.printed.find("  index warning: "), std::string::npos) << o.printed;
  EXPECT_NE(o.printed.find("  Created 4 indexes\n"), std::string::npos) << o.printed;
  EXPECT_EQ(index_names(), "auto_(x)_v;auto_my label_my key;auto_user_id;auto_äbc_ök;");
  EXPECT_EQ(query("MATCH (n:`My Label`) RETURN n.found"), std::vector<std::string>{"true"});
}

TEST_F(CypherImportTest, NamedIndexesReplaceTheAutomaticOnes) {
  const std::vector<std::string> indexes =
      build_index_statements({"User:id", "My Label:my key", "no colon"});
  ASSERT_EQ(indexes.size(), 2u);
  const Outcome o =
      run("CREATE (:User {id: 1, name: 'a'}), (:`My Label` {`my key`: 1})\n"
          "MATCH (n:User {id: 1}) RETURN n\n",
          false, indexes);
  ASSERT_FALSE(o.error) << *o.error;
  EXPECT_EQ(o.printed,
            "Importing " + path("in.cypher") +
                " (0.0 MB)\n"
                "Pre-index: CREATE INDEX idx_user_id FOR (n:User) ON (n.id)\n"
                "Pre-index: CREATE INDEX `idx_my label_my key` FOR (n:`My Label`) ON (n.`my key`)\n"
                "Executed 2 statements: 2 nodes, 0 edges\n"
                "Saving to " +
                out() + "...\n");
  EXPECT_EQ(index_names(), "idx_my label_my key;idx_user_id;");

  // A refused one stops the run before the script is read.
  fs::remove(out());
  const Outcome refused = run("CREATE (:A)\n", false, {indexes[0], indexes[0]});
  ASSERT_TRUE(refused.error);
  EXPECT_TRUE(refused.error->starts_with("pre-index failed: ")) << *refused.error;
  EXPECT_TRUE(refused.error->ends_with("\n  statement: " + indexes[0])) << *refused.error;
  EXPECT_EQ(refused.counts.executed + refused.counts.errors + refused.counts.skipped, 0u);
  EXPECT_FALSE(fs::exists(out()));
}

TEST(CypherImportIndexStatements, CommandLineValues) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"User:id", {"CREATE INDEX idx_user_id FOR (n:User) ON (n.id)"}},
      {"Person:FirstName", {"CREATE INDEX idx_person_firstname FOR (n:Person) ON (n.FirstName)"}},
      {"A:b:c", {"CREATE INDEX `idx_a_b:c` FOR (n:A) ON (n.`b:c`)"}},
      {"User.id", {}},
      {":id", {"CREATE INDEX idx__id FOR (n:``) ON (n.id)"}},
      {"ÉTÉ:Straße", {"CREATE INDEX `idx_été_straße` FOR (n:`ÉTÉ`) ON (n.`Straße`)"}},
      {"a`b:_k9", {"CREATE INDEX `idx_a``b__k9` FOR (n:`a``b`) ON (n._k9)"}},
      {"9L:k", {"CREATE INDEX idx_9l_k FOR (n:`9L`) ON (n.k)"}},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(build_index_statements({value}), expected) << value;
  }
  EXPECT_EQ(build_index_statements({"User:id", "User:id"}).size(), 2u);
}

TEST_F(CypherImportTest, ReaderEdges) {
  // A byte-order mark is not part of the first statement.
  Outcome o =
      run("\xEF\xBB\xBF"
          "CREATE (:A);\n");
  ASSERT_FALSE(o.error) << *o.error;
  EXPECT_EQ(query("MATCH (n:A) RETURN count(n)"), std::vector<std::string>{"1"});

  // A line longer than the read buffer, and the last line without a line feed.
  const std::string big(300'000, 'x');
  o = run("CREATE (:L {s: '" + big + "'})\nCREATE (:L {s: 'end'})");
  ASSERT_FALSE(o.error) << *o.error;
  EXPECT_EQ(query("MATCH (n:L) RETURN size(n.s) ORDER BY size(n.s)"),
            (std::vector<std::string>{"3", "300000"}));

  // Refusals.
  CypherImportTuning short_lines;
  short_lines.max_line_bytes = 100;
  o = run("CREATE (:A)\nCREATE (:L {s: '" + big + "'})\n", false, {}, short_lines);
  EXPECT_EQ(o.error, "line 2: line longer than 100 bytes");
  fs::remove(out());
  o = run("CREATE (:A)\nCREATE (:B {s: 'caf\xE9'})\n");
  EXPECT_EQ(o.error, "line 2: stream did not contain valid UTF-8");
  fs::remove(out());
  o = run("// comment\n\nCREATE (:A)\nCREATE (:B)\n\xC3(\n");
  EXPECT_EQ(o.error, "line 5: stream did not contain valid UTF-8");
  EXPECT_FALSE(fs::exists(out()));
  o = run_file(path("missing.cypher"), false, {});
  EXPECT_EQ(o.error, "No such file or directory");
  EXPECT_EQ(o.printed, "");
}

TEST_F(CypherImportTest, SizesEmptyScriptsAndTheLockedOutput) {
  // 1,572,864 bytes of comment lines: 1.5 MB, every line skipped, an empty database.
  const std::string comments = [] {
    std::string s;
    while (s.size() < 1'572'864) s += std::string(63, '/') + "\n";
    return s;
  }();
  ASSERT_EQ(comments.size(), 1'572'864u);
  Outcome o = run(comments);
  ASSERT_FALSE(o.error) << *o.error;
  EXPECT_EQ(o.printed, importing(path("in.cypher"), "1.5") +
                           "Executed 0 statements: 0 nodes, 0 edges\n"
                           "  (24576 blank/comment lines skipped)\n"
                           "Saving to " +
                           out() + "...\n");
  EXPECT_EQ(query("MATCH (n) RETURN count(n)"), std::vector<std::string>{"0"});

  o = run("");
  ASSERT_FALSE(o.error) << *o.error;
  EXPECT_EQ(o.printed, importing(path("in.cypher")) +
                           "Executed 0 statements: 0 nodes, 0 edges\n"
                           "Saving to " +
                           out() + "...\n");
  EXPECT_TRUE(done_line_.ends_with("s (0 stmt/s)")) << done_line_;

  // Someone else holds the output: the whole script runs, the save is refused.
  const auto held = core::lock_database_file(out());
  o = run("CREATE (:A)\n");
  EXPECT_EQ(o.error, "database is locked: " + out());
  EXPECT_EQ(o.printed, importing(path("in.cypher")) +
                           "Executed 1 statements: 1 nodes, 0 edges\n"
                           "Saving to " +
                           out() + "...\n");
}

TEST_F(CypherImportTest, BarMessageEveryTenThousandStatements) {
  std::string script;
  for (int i = 0; i < 25'000; ++i) script += "CREATE ()\n";
  script += "RETURN 1 / 0\n";
  const Outcome o = run(script, true, {}, {}, true);
  ASSERT_FALSE(o.error) << *o.error;
  EXPECT_NE(o.printed.find("10000 stmts, 10000 nodes, 0 edges"), std::string::npos);
  EXPECT_NE(o.printed.find("20000 stmts, 20000 nodes, 0 edges"), std::string::npos);
  EXPECT_EQ(o.printed.find("25000 stmts"), std::string::npos);
  // Before the first accepted statement every rejected one sets the message.
  const Outcome early = run("RETURN 1 / 0\nCREATE ()\n", true, {}, {}, true);
  EXPECT_NE(early.printed.find("0 stmts, 0 nodes, 0 edges"), std::string::npos);
  EXPECT_NE(early.printed.find("  error (line 1): type error: division by zero"),
            std::string::npos);
}

}  // namespace
}  // namespace lumivale::admin
