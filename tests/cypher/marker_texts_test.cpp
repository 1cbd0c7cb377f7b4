// Texts that begin like the stored form of a temporal value stay texts: written by a literal or
// a parameter, looked up through an index, checked by constraints, saved and reopened, and taken
// through the JSON, Cypher and CSV exports and back. Real temporal values still read back as
// temporal values beside them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/storage/database.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "cypher/cypher_error.h"
#include "cypher/lexer/split_statements.h"
#include "cypher/session/session.h"
#include "cypher/values/fmt_value.h"
#include "record_text_util.h"
#include "tests/apoc/import_test_support.h"
#include "tests/core/storage_test_util.h"
#include "tests/marker_like_texts.h"

namespace lumivale::cypher {
namespace {

using testing::imports::ImportFiles;

const std::vector<std::string>& kTexts = lumivale::testing::marker_like_texts();

// A real temporal value of each kind beside the texts.
const char* const kTemporals =
    "{d: date('2020-01-01'), lt: localtime('12:00'), t: time('12:00Z'), "
    "ldt: localdatetime('2020-01-01T12:00'), dt: datetime('2020-01-01T12:00Z'), u: "
    "duration('P1D')}";

std::string run(const core::GraphAccess& graph, const std::string& query,
                const session::ParameterMap& parameters = {}) {
  return lumivale::cypher::testing::records_text(graph, query, parameters);
}

session::ParameterMap texts_parameter() {
  CypherValue::List texts;
  for (const std::string& t : kTexts) texts.push_back(CypherValue::string(t));
  return {{"texts", CypherValue::list(std::move(texts))}};
}

// One node per text (from a parameter), one per text from a literal in the query, and one with
// the real temporal values.
void write_graph(const core::GraphAccess& graph) {
  ASSERT_EQ(run(graph,
                "UNWIND range(0, size($texts) - 1) AS i CREATE (:P {i: i, s: $texts[i], "
                "l: [$texts[i], 'x']})",
                texts_parameter()),
            "");
  for (std::size_t i = 0; i < kTexts.size(); ++i) {
    ASSERT_EQ(run(graph, "CREATE (:L {i: " + std::to_string(i) + ", s: '" + kTexts[i] + "'})"), "");
  }
  ASSERT_EQ(run(graph, std::string("CREATE (:T ") + kTemporals + ")"), "");
}

// What write_graph wrote reads back exactly. `local_time_as_text`: the JSON import, which takes a
// bare time of day for a text.
void expect_graph(const core::GraphAccess& graph, bool local_time_as_text = false) {
  const session::ParameterMap parameters = texts_parameter();
  for (const char* label : {"P", "L"}) {
    SCOPED_TRACE(label);
    const std::string rows = run(graph,
                                 std::string("MATCH (n:") + label +
                                     ") RETURN valueType(n.s), n.s = $texts[n.i], n.s ORDER BY n.i",
                                 parameters);
    std::string want;
    for (const std::string& t : kTexts) {
      if (!want.empty()) want += " ";
      want += "[\"STRING NOT NULL\", true, \"" + t + "\"]";
    }
    EXPECT_EQ(rows, want);
  }
  EXPECT_EQ(run(graph,
                "MATCH (n:P) WITH collect(n.l = [$texts[n.i], 'x']) AS same, "
                "collect(DISTINCT valueType(n.l)) AS types RETURN all(s IN same WHERE s), types",
                parameters),
            "[true, [\"LIST<STRING NOT NULL> NOT NULL\"]]");
  const std::string local_time = local_time_as_text ? "STRING NOT NULL" : "LOCAL TIME NOT NULL";
  EXPECT_EQ(run(graph,
                "MATCH (n:T) RETURN [k IN ['d', 'lt', 't', 'ldt', 'dt', 'u'] | valueType(n[k])], "
                "n {.d, .t, .ldt, .dt, .u} = " +
                    std::string(kTemporals)
                        .replace(std::string(kTemporals).find("lt: "),
                                 std::string("lt: localtime('12:00'), ").size(), "")),
            "[[\"DATE NOT NULL\", \"" + local_time +
                "\", \"ZONED TIME NOT NULL\", \"LOCAL DATETIME NOT NULL\", "
                "\"ZONED DATETIME NOT NULL\", \"DURATION NOT NULL\"], true]");
}

TEST(MarkerTexts, WrittenAndReadAsTexts) {
  core::GraphStore graph;
  write_graph(graph);
  expect_graph(graph);
}

// Seeks through a property index, a uniqueness constraint and a type constraint treat the texts
// as texts: equal only to themselves, never to the temporal value whose stored form they spell.
TEST(MarkerTexts, IndexesAndConstraintsSeeTexts) {
  core::GraphStore graph;
  ASSERT_EQ(run(graph, "CREATE INDEX ix FOR (n:I) ON (n.s)"), "");
  ASSERT_EQ(run(graph, "CREATE CONSTRAINT u FOR (n:U) REQUIRE n.s IS UNIQUE"), "");
  ASSERT_EQ(run(graph, "CREATE CONSTRAINT t FOR (n:S) REQUIRE n.s IS :: STRING"), "");
  ASSERT_EQ(run(graph, "UNWIND $texts AS t CREATE (:I {s: t}), (:U {s: t}), (:S {s: t})",
                texts_parameter()),
            "");
  ASSERT_EQ(run(graph, "CREATE (:I {s: date('2020-01-01')}), (:U {s: date('2020-01-01')})"), "");
  EXPECT_EQ(run(graph, "CREATE (:S {s: date('2020-01-01')})").rfind("error: ", 0), 0u);
  for (const std::string& t : kTexts) {
    SCOPED_TRACE(t);
    const session::ParameterMap p = {{"t", CypherValue::string(t)}};
    EXPECT_EQ(run(graph, "MATCH (n:I) WHERE n.s = $t RETURN count(n), collect(valueType(n.s))", p),
              "[1, [\"STRING NOT NULL\"]]");
    EXPECT_EQ(run(graph, "MATCH (n:I) WHERE n.s = '" + t + "' RETURN count(n)"), "[1]");
    const std::string scanned =
        run(graph, "MATCH (n) WHERE n:I AND n.s STARTS WITH $t RETURN count(n)", p);
    EXPECT_EQ(run(graph, "MATCH (n:I) WHERE n.s STARTS WITH $t RETURN count(n)", p), scanned);
    EXPECT_EQ(run(graph, "MATCH (n:I) WHERE n.s >= $t AND n.s <= $t RETURN count(n)", p), "[1]");
    // A second node with the same text breaks the uniqueness constraint.
    EXPECT_EQ(run(graph, "CREATE (:U {s: $t})", p).rfind("error: ", 0), 0u);
  }
  EXPECT_EQ(run(graph, "MATCH (n:I) WHERE n.s = date('2020-01-01') RETURN valueType(n.s)"),
            "[\"DATE NOT NULL\"]");
}

// Saved with a checkpoint, or kept in the redo log only, the texts reopen as texts.
TEST(MarkerTexts, SurviveSavingAndReopening) {
  for (const bool checkpoint : {true, false}) {
    SCOPED_TRACE(checkpoint ? "closed with a checkpoint" : "redo log only");
    core::TempDir dir;
    const auto file = dir.path() / "g.lmvb";
    {
      auto db = core::Database::open(file, true);
      core::WriteTx tx = db->shared().begin_write();
      write_graph(tx);
      tx.commit();
      if (!checkpoint) core::Database::take_loaded_graph(std::move(db));
    }
    auto db = core::Database::open(file, true);
    expect_graph(db->shared().graph());
  }
}

// Every statement of a script in order.
void replay(const core::GraphAccess& graph, const std::string& script) {
  for (const std::string_view statement : split_statements(script)) {
    ASSERT_EQ(run(graph, std::string(statement)), "") << statement;
  }
}

std::string document(const core::GraphAccess& graph, const std::string& format) {
  const session::QueryResult result = session::execute_query(
      graph, "CALL apoc.export." + format + ".all(null, {}) YIELD data RETURN data", {});
  if (result.records.size() != 1 || !result.records[0].at(0).is(ValueKind::String)) return "";
  return result.records[0][0].as_string();
}

TEST(MarkerTexts, ExportsAndImportsKeepTexts) {
  ImportFiles files;
  core::GraphStore graph;
  write_graph(graph);
  // The documents carry the texts as they are, never in their stored form.
  for (const char* format : {"json", "csv", "cypher", "graphml"}) {
    const std::string text = document(graph, format);
    for (const std::string& t : kTexts) {
      const std::string escaped = "__cypher_string:" + t;
      const bool user_text = std::any_of(kTexts.begin(), kTexts.end(), [&](const std::string& u) {
        return u.find(escaped) != std::string::npos;
      });
      if (!user_text) EXPECT_EQ(text.find(escaped), std::string::npos) << format << ": " << t;
    }
  }
  {
    SCOPED_TRACE("cypher");
    core::GraphStore back;
    replay(back, document(graph, "cypher"));
    expect_graph(back);
  }
  // Two nodes for each text and one holding the temporals.
  const std::string nodes_text = "[" + std::to_string(2 * kTexts.size() + 1) + "]";
  {
    SCOPED_TRACE("json");
    const std::string path = files.write("g.json", "");
    ASSERT_EQ(run(graph, "CALL apoc.export.json.all('" + path + "', {}) YIELD nodes RETURN nodes"),
              nodes_text);
    core::GraphStore back;
    ASSERT_EQ(run(back, "CALL apoc.import.json('" + path + "') YIELD nodes RETURN nodes"),
              nodes_text);
    expect_graph(back, true);
  }
  {
    SCOPED_TRACE("csv");
    const std::string path = files.write("g.csv", "");
    ASSERT_EQ(run(graph, "CALL apoc.export.csv.all('" + path + "', {}) YIELD nodes RETURN nodes"),
              nodes_text);
    core::GraphStore back;
    ASSERT_EQ(run(back, "CALL apoc.import.csv([{fileName: '" + path +
                            "', labels: ['X']}], [], {}) YIELD nodes RETURN nodes"),
              nodes_text);
    // Each text was written twice (parameter and literal); a CSV cell holds no list of a kind,
    // so only the scalar texts are compared.
    for (const std::string& t : kTexts) {
      EXPECT_EQ(run(back, "MATCH (n:X) WHERE n.s = $t RETURN count(n), collect(valueType(n.s))",
                    {{"t", CypherValue::string(t)}}),
                "[2, [\"STRING NOT NULL\", \"STRING NOT NULL\"]]")
          << t;
    }
  }
}

}  // namespace
}  // namespace lumivale::cypher
