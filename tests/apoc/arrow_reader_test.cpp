// The Arrow reader and the Arrow procedures: files our writer makes read back as the maps of their
// rows, files apache-arrow wrote (tests/apoc/fixtures/arrow/, made by
// tests/e2e/tools/make_arrow_fixtures.mjs) keep only the types read, and every damaged file
// is refused with an "arrow: " text, never a crash.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "apoc/arrow/arrow_export.h"
#include "apoc/arrow/columns.h"
#include "apoc/arrow/ipc_reader.h"
#include "apoc/arrow/ipc_writer.h"
#include "core/graph/graph_store.h"
#include "cypher/cypher_error.h"
#include "cypher/session/session.h"
#include "cypher/values/fmt_value.h"
#include "tests/cypher/record_text_util.h"

using namespace lumivale;
using namespace lumivale::cypher;
using namespace lumivale::apoc::arrow;
using core::PropertyValue;

namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> read_fixture(const std::string& name) {
  std::ifstream in(fs::path("tests/apoc/fixtures/arrow") / name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The records as one text, or "error: " and the error's text.
std::string records_text(std::span<const std::uint8_t> file) {
  try {
    return values::fmt_value(CypherValue::list(read_arrow_records(file)));
  } catch (const CypherError& error) {
    return std::string("error: ") + error.what();
  }
}

std::string run(const core::GraphAccess& graph, const std::string& query) {
  return lumivale::cypher::testing::records_text(graph, query);
}

// The bytes of the one stream-form row.
std::vector<std::uint8_t> streamed(const core::GraphAccess& graph, const std::string& call) {
  const session::QueryResult result = session::execute_query(graph, call, {});
  EXPECT_EQ(result.records.size(), 1u) << call;
  if (result.records.size() != 1) return {};
  return result.records[0][0].as_bytes();
}

TEST(ArrowReader, OurFilesReadBackAsTheirRows) {
  struct Case {
    const char* what;
    const char* graph;
    const char* call;
    const char* expected;
  };
  const Case cases[] = {
      {"fixture graph",
       "CREATE (a:Person:Employee {name: 'Ann', age: 41, score: 1.5, tags: ['x', 'y']}), "
       "(b:Person {name: 'Bob'}), (c), (a)-[:KNOWS {since: 2001}]->(b), (b)-[:LIKES]->(c) "
       "SET c.born = date('2020-01-02')",
       "CALL apoc.export.arrow.stream.all()",
       "[{<id>: 0, age: 41, labels: \":Person:Employee\", name: \"Ann\", score: 1.5, tags: "
       "\"[\"x\", \"y\"]\"}, {<id>: 1, labels: \":Person\", name: \"Bob\"}, {<id>: 2, "
       "born: 2020-01-02, labels: \"\"}, {<id>: 0, <source.id>: 0, "
       "<target.id>: 1, <type>: \"KNOWS\", since: 2001}, {<id>: 1, <source.id>: 1, "
       "<target.id>: 2, <type>: \"LIKES\"}]"},
      {"empty graph", "", "CALL apoc.export.arrow.stream.all()", "[]"},
      {"integers and floats", "CREATE ({v: 1}), ({v: 2.5})", "CALL apoc.export.arrow.stream.all()",
       "[{<id>: 0, labels: \"\", v: 1.0}, {<id>: 1, labels: \"\", v: 2.5}]"},
      {"integers and strings", "CREATE ({v: 42}), ({v: 'x'}), ({v: true})",
       "CALL apoc.export.arrow.stream.all()",
       "[{<id>: 0, labels: \"\", v: \"42\"}, {<id>: 1, labels: \"\", v: \"x\"}, {<id>: 2, "
       "labels: \"\", v: \"true\"}]"},
      {"a graph map listing a node twice: one row", "CREATE (:A {k: 1})",
       "MATCH (n) CALL apoc.export.arrow.stream.graph({nodes: [n, n, 7], relationships: n}) "
       "YIELD value RETURN value",
       "[{<id>: 0, k: 1, labels: \":A\"}]"},
      {"a graph argument that is no map", "CREATE (:A)", "CALL apoc.export.arrow.stream.graph(42)",
       "[]"},
      {"query rows with a node column", "CREATE (:A {k: 1})",
       "CALL apoc.export.arrow.stream.query('MATCH (n) RETURN n, 1 AS one, null AS z, "
       "true AS t, [1, 2.5] AS l')",
       "[{l: \"[1, 2.5]\", n: \"\"(id=0:A {k: 1})\"\", one: 1, t: true}]"},
      {"a query without rows", "", "CALL apoc.export.arrow.stream.query('MATCH (n) RETURN n')",
       "[]"},
  };
  for (const Case& c : cases) {
    core::GraphStore graph;
    if (*c.graph) {
      ASSERT_EQ(run(graph, c.graph), "") << c.what;
    }
    EXPECT_EQ(records_text(streamed(graph, c.call)), c.expected) << c.what;
  }
}

TEST(ArrowReader, LaterFieldOfOneNameWinsUnlessNull) {
  std::vector<ArrowColumn> columns;
  columns.push_back(build_arrow_column("k", {PropertyValue(1), PropertyValue(2)}));
  columns.push_back(build_arrow_column("k", {PropertyValue("x"), std::nullopt}));
  eval::MemoryCharge charge;
  EXPECT_EQ(records_text(write_arrow_file(columns, 2, charge)), "[{k: \"x\"}, {k: 2}]");
}

TEST(ArrowReader, FilesOfApacheArrow) {
  // Int32, Float32 and dictionary-encoded columns contribute no key; null cells none either.
  EXPECT_EQ(records_text(read_fixture("mixed.arrow")),
            "[{f64: 0.5, flag: true, i64: 1, text: \"x\"}, {f64: 2.0, flag: false}, "
            "{i64: -5, text: \"é漢\"}]");
  // The temporal types in every unit: dates, local and zoned date-times (a named zone is not
  // read), times of day and a span.
  EXPECT_EQ(records_text(read_fixture("temporal.arrow")),
            "[{day: 2020-01-02, local: 1970-01-01T00:00:01, micros: 01:01:01.000001, millisDay: "
            "1969-12-31, offset: 1970-01-01T02:00:01.5+02:00, seconds: 01:01:01, span: "
            "PT25H1M1.001S, utc: 1970-01-01T00:00:01.5Z}, {}]");
  EXPECT_EQ(records_text(read_fixture("no_batches.arrow")), "[]");
  EXPECT_EQ(records_text(read_fixture("empty_batch.arrow")), "[]");
  EXPECT_EQ(records_text(read_fixture("stream.arrows")),
            "error: runtime error: arrow: not an Arrow IPC file: it does not begin with "
            "\"ARROW1\" (a file in the streaming format has no such header)");
  const std::string ten = "ARROW1\0\0AR";
  EXPECT_EQ(records_text(std::span(reinterpret_cast<const std::uint8_t*>(ten.data()), 10)),
            "error: runtime error: arrow: a file of 10 bytes is too short for an Arrow IPC file");
}

// Every cut of a file fails with the reader's text; every flipped byte either still reads or
// fails the same way. Under the sanitizers this also shows no read leaves the buffer.
TEST(ArrowReader, DamagedFilesFailWithArrowTexts) {
  core::GraphStore graph;
  ASSERT_EQ(
      run(graph,
          "CREATE (:P {name: 'Ann', n: 1, f: 0.5, b: true, d: date('2020-01-02'), "
          "t: localtime('10:00'), s: duration('P1M2DT3S'), l: localdatetime('2020-01-02T03:04'), "
          "z: datetime('2020-01-02T03:04+01:00')})-[:R {w: 2}]->()"),
      "");
  const std::vector<std::vector<std::uint8_t>> samples = {
      streamed(graph, "CALL apoc.export.arrow.stream.all()"), read_fixture("mixed.arrow"),
      read_fixture("temporal.arrow")};
  for (const std::vector<std::uint8_t>& sample : samples) {
    ASSERT_EQ(records_text(sample).rfind("error", 0), std::string::npos);
    for (std::size_t cut = 0; cut < sample.size(); ++cut) {
      const std::vector<std::uint8_t> part(sample.begin(),
                                           sample.begin() + static_cast<std::ptrdiff_t>(cut));
      const std::string text = records_text(part);
      ASSERT_EQ(text.rfind("error: runtime error: arrow: ", 0), 0u)
          << "cut at " << cut << ": " << text;
    }
    for (std::size_t at = 0; at < sample.size(); ++at) {
      for (const std::uint8_t mask : {std::uint8_t{0x01}, std::uint8_t{0x80}, std::uint8_t{0xFF}}) {
        std::vector<std::uint8_t> flipped = sample;
        flipped[at] ^= mask;
        const std::string text = records_text(flipped);
        if (text.rfind("error", 0) == 0) {
          ASSERT_EQ(text.rfind("error: runtime error: arrow: ", 0), 0u)
              << "byte " << at << ": " << text;
        }
      }
    }
  }
}

class ArrowProcedures : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("lumivale-arrow-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  core::GraphStore graph_;
};

TEST_F(ArrowProcedures, FileFormsWriteAndLoadReads) {
  ASSERT_EQ(run(graph_, "CREATE (:Person {name: 'Ann'})"), "");
  const std::string file = "file://" + (dir_ / "ann.arrow").string();
  EXPECT_EQ(
      run(graph_, "CALL apoc.export.arrow.all('" + file +
                      "') YIELD file, source, format, nodes, relationships, properties, "
                      "rows, batchSize, batches, done, data RETURN file, source, format, "
                      "nodes, relationships, properties, rows, batchSize, batches, done, data"),
      "[\"" + file + "\", \"database\", \"arrow\", 1, 0, 1, 1, -1, 0, true, null]");
  EXPECT_EQ(run(graph_, "CALL apoc.load.arrow('" + file + "') YIELD value RETURN value"),
            "[{<id>: 0, labels: \":Person\", name: \"Ann\"}]");
  // The query scope counts rows only; a repeated path overwrites the file.
  EXPECT_EQ(run(graph_, "CALL apoc.export.arrow.query('" + file +
                            "', 'UNWIND [1, 2, 3] AS x RETURN x') YIELD nodes, relationships, "
                            "properties, rows RETURN nodes, relationships, properties, rows"),
            "[0, 0, 0, 3]");
  EXPECT_EQ(run(graph_, "CALL apoc.load.arrow('" + (dir_ / "ann.arrow").string() +
                            "') YIELD value RETURN value.x"),
            "[1] [2] [3]");
  // Every input row exports on its own.
  EXPECT_EQ(run(graph_,
                "UNWIND ['RETURN 1 AS a', 5, 'RETURN 2.5 AS a'] AS q "
                "CALL apoc.export.arrow.stream.query(q) YIELD value "
                "CALL apoc.load.arrow('" +
                    file + "') YIELD value AS row RETURN q, row.x"),
            "[\"RETURN 1 AS a\", 1] [\"RETURN 1 AS a\", 2] [\"RETURN 1 AS a\", 3] "
            "[\"RETURN 2.5 AS a\", 1] [\"RETURN 2.5 AS a\", 2] [\"RETURN 2.5 AS a\", 3]");
}

TEST_F(ArrowProcedures, Refusals) {
  const std::string missing = (dir_ / "missing.arrow").string();
  const std::string not_arrow = (dir_ / "text.arrow").string();
  std::ofstream(not_arrow) << "just some text, long enough";
  struct Case {
    std::string call;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"CALL apoc.export.arrow.all('http://h/a.arrow')",
       "error: semantic error: apoc.export.*: local files only (same policy as LOAD CSV)"},
      {"CALL apoc.export.arrow.stream.query('RETURN 1 AS a') YIELD value "
       "CALL apoc.load.arrow('http://h/a.arrow') YIELD value AS v RETURN v",
       "error: semantic error: apoc.load.arrow: local files only"},
      {"CALL apoc.load.arrow('" + missing + "')",
       "error: runtime error: cannot open '" + missing + "': No such file or directory"},
      {"CALL apoc.load.arrow('file://" + not_arrow + "')",
       "error: runtime error: arrow: not an Arrow IPC file: it does not begin with \"ARROW1\" (a "
       "file in the streaming format has no such header)"},
      {"CALL apoc.export.arrow.all('')",
       "error: runtime error: apoc.export: cannot write '': No such file or directory"},
      {"CALL apoc.export.arrow.query('x.arrow')",
       "error: semantic error: apoc.export.arrow.query is missing argument 2"},
      {"CALL apoc.export.arrow.stream.graph()",
       "error: semantic error: apoc.export.arrow.stream.graph is missing argument 1"},
      {"CALL apoc.load.arrow()", "error: semantic error: apoc.load.arrow is missing argument 1"},
      {"CALL apoc.export.arrow.stream.query('CREATE ()')",
       "error: semantic error: apoc.export.arrow.stream.query may not run a statement that writes"},
      {"CALL apoc.export.arrow.stream.query('RETURN 1 +')", ""},
      {"CALL apoc.load.arrow(null) YIELD value RETURN value", ""},
      {"CALL apoc.export.arrow.all(7) YIELD file RETURN file", ""},
      {"CALL apoc.export.arrow.stream.query(1) YIELD value RETURN value", ""},
  };
  for (const Case& c : cases) {
    const std::string got = run(graph_, c.call);
    if (c.expected.empty() && c.call.find("RETURN 1 +") != std::string::npos) {
      EXPECT_EQ(got.rfind("error: syntax error", 0), 0u) << got;
      continue;
    }
    EXPECT_EQ(got, c.expected) << c.call;
  }
  EXPECT_FALSE(fs::exists("x.arrow"));
}

}  // namespace
