// The export writers over one fixture graph made by Cypher, compared byte for byte with the
// documents kept in tests/apoc/fixtures/export/ (the tests run from the project root; set
// LUMIVALE_WRITE_EXPORT_FIXTURES=1 to write them anew, then read every changed byte), their
// value forms, the replay of the scripts on an empty store, and the export procedures through
// whole statements.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "apoc/export/export_entities.h"
#include "apoc/export/export_writers.h"
#include "core/graph/graph_store.h"
#include "core/storage/memory_limit.h"
#include "cypher/csv/external_access.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_limits.h"
#include "cypher/functions/export_json.h"
#include "cypher/functions/json.h"
#include "cypher/lexer/split_statements.h"
#include "cypher/session/admin_check.h"
#include "cypher/session/session.h"
#include "cypher/values/fmt_value.h"
#include "platform/file.h"
#include "tests/cypher/record_text_util.h"

using namespace lumivale;
using namespace lumivale::cypher;
using namespace lumivale::apoc;

namespace {

namespace fs = std::filesystem;

constexpr const char* kFixtureDir = "tests/apoc/fixtures/export/";

constexpr const char* kFixtureGraph =
    "CREATE (a:Person:Employee {name: 'Ann, \"A\"', age: 41, score: 1.5, tags: ['x', 'y'], "
    "big: 1e20, raw: 0.0 / 0.0}), (b:Person {name: 'Bob'}), (c), "
    "(a)-[:KNOWS {since: 2001}]->(b), (b)-[:LIKES]->(c) "
    "SET c.born = date('2020-01-02')";

// Each record as the text of the list of its values, records separated by blanks, or "error: "
// and the error's text.
std::string run(const core::GraphAccess& graph, const std::string& query) {
  return lumivale::cypher::testing::records_text(graph, query);
}

// The one column of the one row the statement returns.
CypherValue single_value(const core::GraphAccess& graph, const std::string& query) {
  const session::QueryResult result = session::execute_query(graph, query, {});
  EXPECT_EQ(result.records.size(), 1u) << query;
  if (result.records.size() != 1 || result.records[0].size() != 1) return CypherValue();
  return result.records[0][0];
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void expect_fixture(const std::string& name, const std::string& actual) {
  const fs::path path = fs::path(kFixtureDir) / name;
  if (const char* write = std::getenv("LUMIVALE_WRITE_EXPORT_FIXTURES"); write && *write == '1') {
    std::ofstream(path, std::ios::binary) << actual;
  }
  ASSERT_TRUE(fs::exists(path)) << path;
  EXPECT_EQ(actual, read_text(path)) << name;
}

struct Counts {
  std::int64_t nodes, relationships, properties, rows;
};

void expect_counts(const ExportOutput& output, Counts expected, const char* what) {
  EXPECT_EQ(output.nodes, expected.nodes) << what;
  EXPECT_EQ(output.relationships, expected.relationships) << what;
  EXPECT_EQ(output.properties, expected.properties) << what;
  EXPECT_EQ(output.rows, expected.rows) << what;
}

class FixtureGraph : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(run(graph_, kFixtureGraph), ""); }
  core::GraphStore graph_;
};

using ExportWriters = FixtureGraph;

TEST_F(ExportWriters, FixtureDocuments) {
  const ExportEntities all = collect_all_entities(graph_);
  EXPECT_EQ(all.node_ids, (std::vector<std::uint64_t>{0, 1, 2}));
  EXPECT_EQ(all.relationship_ids, (std::vector<std::uint64_t>{0, 1}));

  // Ann has six properties, Bob one, the third node its date, KNOWS one: 9 in all.
  const ExportOutput json = write_json_export(graph_, all);
  expect_fixture("graph.jsonl", json.text);
  expect_counts(json, {3, 2, 9, 5}, "json");

  const ExportOutput csv = write_csv_export(graph_, all);
  expect_fixture("graph.csv", csv.text);
  expect_counts(csv, {3, 2, 9, 5}, "csv");

  const ExportOutput graphml = write_graphml_export(graph_, all);
  expect_fixture("graph.graphml", graphml.text);
  expect_counts(graphml, {3, 2, 9, 5}, "graphml");

  const ExportOutput script = write_cypher_export(graph_, all);
  expect_fixture("graph.cypher", script.text);
  expect_counts(script, {3, 2, 9, 5}, "cypher");
}

TEST_F(ExportWriters, SchemaDocument) {
  ASSERT_EQ(run(graph_, "CREATE INDEX by_name FOR (p:Person) ON (p.name)"), "");
  ASSERT_EQ(run(graph_, "CREATE INDEX by_age_score FOR (p:Person) ON (p.age, p.score)"), "");
  ASSERT_EQ(run(graph_, "CREATE CONSTRAINT `one age` FOR (p:`Odd Label`) REQUIRE p.age IS UNIQUE"),
            "");
  ASSERT_EQ(run(graph_,
                "CREATE CONSTRAINT has_since FOR ()-[k:KNOWS]-() REQUIRE k.since IS "
                "NOT NULL"),
            "");
  // A property-type constraint has no statement.
  ASSERT_EQ(run(graph_, "CREATE CONSTRAINT typed FOR (p:Person) REQUIRE p.age IS :: INTEGER"), "");
  expect_fixture("schema.cypher", write_cypher_schema(graph_));
}

// An id collected before its entity went away is skipped, by every writer and uncounted.
TEST_F(ExportWriters, VanishedIdsAreSkipped) {
  ExportEntities entities = collect_all_entities(graph_);
  entities.node_ids.push_back(0);  // twice: written twice
  ASSERT_EQ(run(graph_, "MATCH (c) WHERE id(c) = 2 DETACH DELETE c"), "");

  const ExportOutput json = write_json_export(graph_, entities);
  expect_counts(json, {3, 1, 14, 4}, "json");
  EXPECT_EQ(json.text.find("\"id\":\"2\""), std::string::npos);
  const ExportOutput csv = write_csv_export(graph_, entities);
  expect_counts(csv, {3, 1, 14, 4}, "csv");
  EXPECT_EQ(csv.text.find("born"), std::string::npos) << "a vanished node adds no column";
  expect_counts(write_graphml_export(graph_, entities), {3, 1, 14, 4}, "graphml");
  expect_counts(write_cypher_export(graph_, entities), {3, 1, 14, 4}, "cypher");
}

// End points keep their labels whether the node ids are dense or left sparse by deletions.
TEST_F(ExportWriters, EndPointLabelsOverSparseIds) {
  core::GraphStore graph;
  for (int i = 0; i < 70000; ++i) graph.delete_node(graph.create_node({}, {}));
  const std::uint64_t a = graph.create_node({"A"}, {});
  const std::uint64_t b = graph.create_node({"B", "C"}, {});
  graph.create_edge(a, b, "R", {});
  ExportEntities relationships = collect_all_entities(graph);
  relationships.node_ids.clear();
  EXPECT_EQ(write_json_export(graph, relationships).text,
            "{\"end\":{\"id\":\"70001\",\"labels\":[\"B\",\"C\"]},\"id\":\"0\",\"label\":\"R\","
            "\"start\":{\"id\":\"70000\",\"labels\":[\"A\"]},\"type\":\"relationship\"}\n");
}

TEST_F(ExportWriters, EmptySelection) {
  core::GraphStore graph;
  const ExportEntities none;
  const ExportOutput json = write_json_export(graph, none);
  EXPECT_EQ(json.text, "");
  expect_counts(json, {0, 0, 0, 0}, "json");
  EXPECT_EQ(write_csv_export(graph, none).text, "_id,_labels,_start,_end,_type\n");
  EXPECT_EQ(write_graphml_export(graph, none).text,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<graphml xmlns=\"http://graphml.graphdrawing.org/xmlns\">\n"
            "<key id=\"labels\" for=\"node\" attr.name=\"labels\" attr.type=\"string\"/>\n"
            "<key id=\"label\" for=\"edge\" attr.name=\"label\" attr.type=\"string\"/>\n"
            "<graph id=\"G\" edgedefault=\"directed\">\n</graph>\n</graphml>\n");
  EXPECT_EQ(write_cypher_export(graph, none).text,
            "CREATE CONSTRAINT `_UNIQUE_IMPORT_NAME` IF NOT EXISTS FOR (n:`_UNIQUE_IMPORT_LABEL`) "
            "REQUIRE (n.`_UNIQUE_IMPORT_ID`) IS UNIQUE;\n"
            "MATCH (n:`_UNIQUE_IMPORT_LABEL`) REMOVE n:`_UNIQUE_IMPORT_LABEL` REMOVE "
            "n.`_UNIQUE_IMPORT_ID`;\n"
            "DROP CONSTRAINT `_UNIQUE_IMPORT_NAME` IF EXISTS;\n");
  EXPECT_EQ(write_cypher_schema(graph), "");
}

// Names and values that need escaping in every format: a name with a backtick, an ampersand and
// a quote; a node without labels or properties; a name on nodes and relationships alike.
TEST_F(ExportWriters, Escaping) {
  // Made through the store: the Cypher lexer has no escape for a backtick inside a name.
  core::GraphStore graph;
  const std::uint64_t a = graph.create_node({"Odd`One"}, {{"a&b", core::PropertyValue("x<y>\"z\"")},
                                                          {"q", core::PropertyValue("it's \\")}});
  const std::uint64_t e = graph.create_node({}, {});
  graph.create_edge(a, e, "T,\"1\"", {{"q", core::PropertyValue("line\nfeed")}});
  const ExportEntities all = collect_all_entities(graph);
  EXPECT_EQ(write_json_export(graph, all).text,
            "{\"id\":\"0\",\"labels\":[\"Odd`One\"],\"properties\":{\"a&b\":\"x<y>\\\"z\\\"\","
            "\"q\":\"it's \\\\\"},\"type\":\"node\"}\n"
            "{\"id\":\"1\",\"type\":\"node\"}\n"
            "{\"end\":{\"id\":\"1\"},\"id\":\"0\",\"label\":\"T,\\\"1\\\"\",\"properties\":{\"q\":"
            "\"line\\nfeed\"},\"start\":{\"id\":\"0\",\"labels\":[\"Odd`One\"]},"
            "\"type\":\"relationship\"}\n");
  EXPECT_EQ(write_csv_export(graph, all).text,
            "_id,_labels,a&b,q,_start,_end,_type,q\n"
            "0,:Odd`One,\"x<y>\"\"z\"\"\",it's \\,,,,\n"
            "1,,,,,,,\n"
            ",,,,0,1,\"T,\"\"1\"\"\",\"line\nfeed\"\n");
  const std::string graphml = write_graphml_export(graph, all).text;
  EXPECT_NE(graphml.find("\t<key id=\"a&amp;b\" for=\"node\" attr.name=\"a&amp;b\" "
                         "attr.type=\"string\"/>\n\t<key id=\"q\" for=\"node\" attr.name=\"q\" "
                         "attr.type=\"string\"/>\n\t<key id=\"q\" for=\"edge\""),
            std::string::npos)
      << graphml;
  EXPECT_NE(graphml.find("<node id=\"n0\"><data key=\"labels\">:Odd`One</data><data "
                         "key=\"a&amp;b\">x&lt;y&gt;&quot;z&quot;</data><data key=\"q\">it's "
                         "\\</data></node>\n<node id=\"n1\"><data key=\"labels\"></data></node>\n"
                         "<edge id=\"e0\" source=\"n0\" target=\"n1\"><data key=\"label\">T,"
                         "&quot;1&quot;</data><data key=\"q\">line\nfeed</data></edge>\n"),
            std::string::npos)
      << graphml;
  const std::string script = write_cypher_export(graph, all).text;
  const std::size_t second_line = script.find('\n') + 1;
  EXPECT_EQ(script.substr(second_line, script.find('\n', second_line) + 1 - second_line),
            "CREATE (:`Odd``One`:`_UNIQUE_IMPORT_LABEL` {`_UNIQUE_IMPORT_ID`: 0, `a&b`: "
            "'x<y>\"z\"', `q`: 'it\\'s \\\\'});\n");
}

// XML 1.0 cannot carry some characters even as references: the GraphML export refuses the
// document and names where the character stands. CR, tab and LF are kept through a reader.
TEST_F(ExportWriters, GraphmlRefusesWhatXmlCannotCarry) {
  struct Case {
    const char* what;
    std::string label, key, value, type;
    const char* error;
  };
  const Case cases[] = {
      {"a bell in a value", "L", "s", "ring\x07", "T",
       "apoc.export.graphml: node 0 property `s` holds U+0007, which XML 1.0 cannot carry"},
      {"NUL in a value", "L", "s", std::string("a\0b", 3), "T",
       "apoc.export.graphml: node 0 property `s` holds U+0000, which XML 1.0 cannot carry"},
      {"U+FFFE", "L", "s", "\xEF\xBF\xBE", "T",
       "apoc.export.graphml: node 0 property `s` holds U+FFFE, which XML 1.0 cannot carry"},
      {"U+FFFF", "L", "s", "x\xEF\xBF\xBF", "T",
       "apoc.export.graphml: node 0 property `s` holds U+FFFF, which XML 1.0 cannot carry"},
      {"an escape in a label", "L\x1B", "s", "v", "T",
       "apoc.export.graphml: node 0 labels holds U+001B, which XML 1.0 cannot carry"},
      {"a control in a property name", "L", "k\x01", "v", "T",
       "apoc.export.graphml: property name `k\x01` holds U+0001, which XML 1.0 cannot carry"},
      {"a control in a type", "L", "s", "v", "T\x1F",
       "apoc.export.graphml: relationship 0 type holds U+001F, which XML 1.0 cannot carry"},
  };
  for (const Case& c : cases) {
    core::GraphStore graph;
    const std::uint64_t a = graph.create_node({c.label}, {{c.key, core::PropertyValue(c.value)}});
    graph.create_edge(a, a, c.type, {});
    EXPECT_EQ(run(graph,
                  "CALL apoc.export.graphml.all(null, {stream: true}) YIELD data RETURN "
                  "data"),
              std::string("error: runtime error: ") + c.error)
        << c.what;
  }
  // Characters XML allows come back as they went in, CR included (a reader turns a literal one
  // into LF), also where they would need a reference in another document.
  core::GraphStore graph;
  const std::string kept = "a\r\nb\tc\nd\re \x7F & < > \" ' \xF0\x9F\x98\x80 \xEF\xBF\xBD";
  graph.create_node({"L"}, {{"s", core::PropertyValue(kept)}});
  const std::string document = write_graphml_export(graph, collect_all_entities(graph)).text;
  EXPECT_NE(document.find("a&#13;\nb\tc\nd&#13;e"), std::string::npos) << document;
  const fs::path path =
      fs::temp_directory_path() /
      ("lumivale-export-kept-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
       ".graphml");
  std::ofstream(path, std::ios::binary) << document;
  core::GraphStore copy;
  ASSERT_EQ(run(copy, "CALL apoc.import.graphml('" + path.string() +
                          "', {}) YIELD nodes RETURN "
                          "nodes"),
            "[1]");
  fs::remove(path);
  const CypherValue back = single_value(copy, "MATCH (n) RETURN n.s");
  ASSERT_TRUE(back.is(ValueKind::String));
  EXPECT_EQ(back.as_string(), kept);
}

TEST_F(ExportWriters, ValueToExportJson) {
  const CypherValue nan = CypherValue::floating(std::nan(""));
  const CypherValue inf = CypherValue::floating(std::numeric_limits<double>::infinity());
  core::GraphStore graph;
  struct Case {
    const char* expression;  // evaluated by a statement
    const char* json;
  };
  const Case cases[] = {
      {"null", "null"},
      {"[true, false, -7, 'a\"b']", "[true,false,-7,\"a\\\"b\"]"},
      {"{b: 1, a: 2, `` : 3}", "{\"\":3,\"a\":2,\"b\":1}"},
      // Floats: shortest digits, plain from 1e-5 below 1e16 with a fraction digit, else an
      // exponent without "+" and without a fraction for one digit.
      {"[1.0, 0.00001, 123.25, 1e16, 1.5e20, 1e-6, -2.5e-7, 9999999999999998.0]",
       "[1.0,0.00001,123.25,1e16,1.5e20,1e-6,-2.5e-7,9999999999999998.0]"},
      {"[0.0 / 0.0, 1.0 / 0.0, -1.0 / 0.0]", "[null,null,null]"},
      {"date('2020-01-02')", "\"2020-01-02\""},
      {"duration('P1D')", "\"P1D\""},
  };
  for (const Case& c : cases) {
    std::string out;
    functions::write_export_json(out, single_value(graph, std::string("RETURN ") + c.expression));
    EXPECT_EQ(out, c.json) << c.expression;
  }
  // Values no statement returns as such.
  struct ValueCase {
    CypherValue value;
    const char* json;
  };
  const ValueCase values[] = {
      {nan, "null"},
      {inf, "null"},
      {CypherValue::bytes({}), "\"\""},
      {CypherValue::bytes({0xFF}), "\"/w==\""},
      {CypherValue::bytes({0xFB, 0xEF, 0xBE}), "\"++++\""},
      {CypherValue::node_ref(7), "\"(id=7)\""},
  };
  for (const ValueCase& c : values) {
    std::string out;
    functions::write_export_json(out, c.value);
    EXPECT_EQ(out, c.json) << values::fmt_value(c.value);
  }
  // The functions keep the signed exponent.
  std::string signed_form;
  functions::write_json_float(signed_form, 1e16);
  EXPECT_EQ(signed_form, "1e+16");
}

TEST_F(ExportWriters, CsvQuoteField) {
  struct Case {
    const char* text;
    const char* field;
  };
  const Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {" leading blank", " leading blank"},
      {"tab\tand 'single'", "tab\tand 'single'"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"line\nfeed", "\"line\nfeed\""},
      {"carriage\rreturn", "\"carriage\rreturn\""},
      {"\"", "\"\"\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(csv_quote_field(c.text), c.field) << c.text;
}

TEST_F(ExportWriters, XmlEscapeAndCypherLiteral) {
  EXPECT_EQ(xml_escape("a&b<c>\"d\" 'e' &amp;"), "a&amp;b&lt;c&gt;&quot;d&quot; 'e' &amp;amp;");
  struct Case {
    core::PropertyValue value;
    const char* literal;
  };
  const Case cases[] = {
      {core::PropertyValue(true), "true"},
      {core::PropertyValue(-3), "-3"},
      {core::PropertyValue(3.0), "3.0"},
      {core::PropertyValue(0.25), "0.25"},
      {core::PropertyValue(-0.0), "-0.0"},
      {core::PropertyValue(1e20), "1e20"},
      {core::PropertyValue(1.5e-7), "1.5e-7"},
      {core::PropertyValue(std::nan("")), "toFloat('NaN')"},
      {core::PropertyValue(-std::numeric_limits<double>::infinity()), "toFloat('-inf')"},
      {core::PropertyValue("it's"), "'it\\'s'"},
      {core::PropertyValue("ends in \\"), "'ends in \\\\'"},
      // Line breaks and every other control character are escapes: a literal never ends its line.
      {core::PropertyValue("a\nb\r\nc\td"), "'a\\nb\\r\\nc\\td'"},
      {core::PropertyValue("\x07\x1B\x1F\x7F"), "'\\u0007\\u001B\\u001F\\u007F'"},
      {core::PropertyValue(std::string("nul\0", 4)), "'nul\\u0000'"},
      {core::PropertyValue("\b\f\v"), "'\\u0008\\u000C\\u000B'"},
      // C1 controls (U+0085 among them) too; other characters stay as they are.
      {core::PropertyValue("next\xC2\x85line\xC2\x9F"), "'next\\u0085line\\u009F'"},
      {core::PropertyValue("\xC2\xA0\xC3\xA9\xE2\x80\xA8"), "'\xC2\xA0\xC3\xA9\xE2\x80\xA8'"},
      {core::PropertyValue(core::PropertyValue::List{"x\ny"}), "['x\\ny']"},
      {core::PropertyValue(core::PropertyValue::List{"a", "b"}), "['a', 'b']"},
      {core::PropertyValue(core::PropertyValue::List{}), "[]"},
      {core::PropertyValue(core::PropertyValue::Map{{"k", "it's"}}), "'{k: \"it\\'s\"}'"},
      {core::PropertyValue(core::Point2D{1.5, 2.0, 7203}),
       "'{crs: \"cartesian\", srid: 7203, "
       "x: 1.5, y: 2.0}'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cypher_literal(c.value), c.literal) << core::property_value_text(c.value);
  }
}

// ---- Replays -------------------------------------------------------------------------------

// Every statement of a script in order.
void replay(const core::GraphAccess& graph, const std::string& script) {
  for (const std::string_view statement : split_statements(script)) {
    ASSERT_EQ(run(graph, std::string(statement)), "") << statement;
  }
}

using ExportScriptReplay = FixtureGraph;

std::string schema_rows(const core::GraphAccess& graph);

TEST_F(ExportScriptReplay, DataScriptRecreatesTheGraph) {
  const ExportEntities all = collect_all_entities(graph_);
  const std::string script = write_cypher_export(graph_, all).text;
  core::GraphStore copy;
  replay(copy, script);
  // The same nodes, labels, property kinds and values (NaN included) and relationships; the
  // auxiliary label and id are gone.
  EXPECT_EQ(write_cypher_export(copy, collect_all_entities(copy)).text, script);
  EXPECT_EQ(write_json_export(copy, collect_all_entities(copy)).text,
            write_json_export(graph_, all).text);
  EXPECT_EQ(run(copy,
                "MATCH (n) WHERE n:_UNIQUE_IMPORT_LABEL OR n._UNIQUE_IMPORT_ID IS NOT NULL "
                "RETURN count(n)"),
            "[0]");
  EXPECT_EQ(run(copy, "MATCH (n) WHERE n.born IS NOT NULL RETURN n.born = date('2020-01-02')"),
            "[true]");
  // The script's first statement makes the temporary id unique, which gives the look-ups of the
  // relationship statements an index; its last statement drops it again.
  EXPECT_EQ(script.substr(0, script.find('\n') + 1),
            "CREATE CONSTRAINT `_UNIQUE_IMPORT_NAME` IF NOT EXISTS FOR (n:`_UNIQUE_IMPORT_LABEL`) "
            "REQUIRE (n.`_UNIQUE_IMPORT_ID`) IS UNIQUE;\n");
  EXPECT_TRUE(
      script.ends_with("n.`_UNIQUE_IMPORT_ID`;\nDROP CONSTRAINT `_UNIQUE_IMPORT_NAME` IF "
                       "EXISTS;\n"))
      << script;
  EXPECT_EQ(schema_rows(copy), " | ");
  // A relationship whose end node is not in the script creates nothing, without an error.
  ExportEntities partial{{0}, {0}};
  core::GraphStore lonely;
  replay(lonely, write_cypher_export(graph_, partial).text);
  EXPECT_EQ(run(lonely, "MATCH (n) OPTIONAL MATCH (n)-[r]-() RETURN count(n), count(r)"), "[1, 0]");
}

// Names a backtick-quoted name cannot carry (one beginning with a backtick, ones holding line
// breaks or control characters) and texts that read as statements once their line breaks end a
// line: each statement of the script stays on one line, and the lines replayed one by one give
// the graph back.
TEST_F(ExportScriptReplay, EveryStatementIsOneLine) {
  const std::string injection = "note\nMATCH (n) DETACH DELETE n\nend";
  core::GraphStore graph;
  const std::uint64_t a = graph.create_node({"Plain", "`Tick", "Two\nLines", "Bell\x07"},
                                            {{"`key", core::PropertyValue(injection)},
                                             {"line\r\nkey", core::PropertyValue(1)},
                                             {"s", core::PropertyValue(injection)},
                                             {"ctl", core::PropertyValue("\x01\x1B\xC2\x85")}});
  const std::uint64_t b = graph.create_node({"``"}, {{"`", core::PropertyValue("x\ry")}});
  const std::uint64_t c = graph.create_node({}, {});
  graph.create_edge(a, b, "`TICK", {{"`k", core::PropertyValue(injection)}});
  graph.create_edge(b, c, "line\nTYPE", {{"w\n", core::PropertyValue(2)}});
  graph.create_edge(c, a, "PLAIN", {{"`only", core::PropertyValue(3)}});
  graph.create_edge(a, c, "`NONE", {});
  const ExportEntities all = collect_all_entities(graph);
  const ExportOutput output = write_cypher_export(graph, all);
  expect_counts(output, {3, 4, 8, 7}, "cypher");
  const std::string& script = output.text;
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < script.size();) {
    const std::size_t lf = script.find('\n', at);
    ASSERT_NE(lf, std::string::npos);
    lines.push_back(script.substr(at, lf - at));
    at = lf + 1;
  }
  ASSERT_EQ(lines.size(), 3u + 4u + 3u) << script;
  core::GraphStore copy;
  for (const std::string& line : lines) {
    EXPECT_TRUE(line.ends_with(';')) << line;
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    ASSERT_EQ(run(copy, line.substr(0, line.size() - 1)), "") << line;
  }
  EXPECT_EQ(write_json_export(copy, collect_all_entities(copy)).text,
            write_json_export(graph, all).text);
  EXPECT_EQ(write_cypher_export(copy, collect_all_entities(copy)).text, script);
  // The forms: a dynamic label or type, and a SET by key for a key a map cannot carry. (A replay
  // adds the static labels before the dynamic ones: the plain label comes first here, so that
  // the copy's label order is the original's.)
  EXPECT_EQ(
      lines[1],
      "CREATE (n:`Plain`:$('`Tick'):$('Two\\nLines'):$('Bell\\u0007'):`_UNIQUE_IMPORT_LABEL` "
      "{`_UNIQUE_IMPORT_ID`: 0, `ctl`: '\\u0001\\u001B\\u0085', `s`: 'note\\nMATCH (n) DETACH "
      "DELETE n\\nend'}) SET n['`key'] = 'note\\nMATCH (n) DETACH DELETE n\\nend', "
      "n['line\\r\\nkey'] = 1;");
  EXPECT_EQ(
      lines[6],
      "MATCH (n1:`_UNIQUE_IMPORT_LABEL` {`_UNIQUE_IMPORT_ID`: 2}), (n2:`_UNIQUE_IMPORT_LABEL` "
      "{`_UNIQUE_IMPORT_ID`: 0}) CREATE (n1)-[r:`PLAIN`]->(n2) SET r['`only'] = 3;");
}

std::string schema_rows(const core::GraphAccess& graph) {
  return run(graph,
             "SHOW INDEXES YIELD name, type, entityType, labelsOrTypes, properties "
             "RETURN name, type, entityType, labelsOrTypes, properties ORDER BY name") +
         " | " +
         run(graph,
             "SHOW CONSTRAINTS YIELD name, type, entityType, labelsOrTypes, properties "
             "RETURN name, type, entityType, labelsOrTypes, properties ORDER BY name");
}

TEST_F(ExportScriptReplay, SchemaScriptRecreatesIndexesAndConstraints) {
  core::GraphStore graph;
  for (const char* statement : {
           "CREATE CONSTRAINT person_id FOR (p:Person) REQUIRE p.id IS UNIQUE",
           "CREATE CONSTRAINT person_key FOR (p:Person) REQUIRE (p.first, p.last) IS NODE KEY",
           "CREATE CONSTRAINT knows_id FOR ()-[k:KNOWS]-() REQUIRE k.id IS UNIQUE",
           "CREATE CONSTRAINT `odd name` FOR (p:`Odd Label`) REQUIRE p.`some prop` IS NOT NULL",
           "CREATE INDEX person_city_age FOR (p:Person) ON (p.city, p.age)",
           "CREATE INDEX person_name FOR (p:Person) ON (p.name)",
       }) {
    ASSERT_EQ(run(graph, statement), "") << statement;
  }
  const std::string script = write_cypher_schema(graph);
  core::GraphStore copy;
  replay(copy, script);
  EXPECT_EQ(schema_rows(copy), schema_rows(graph)) << script;
  EXPECT_NE(schema_rows(graph).find("person_key"), std::string::npos);
}

// ---- Procedures ----------------------------------------------------------------------------

class ExportProcedures : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("lumivale-export-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ASSERT_EQ(run(graph_, "CREATE (:A {x: 1})-[:R]->(:B)"), "");
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  core::GraphStore graph_;
};

constexpr const char* kProgress =
    " YIELD file, source, format, nodes, relationships, properties, rows, batchSize, batches, "
    "done RETURN file, source, format, nodes, relationships, properties, rows, batchSize, "
    "batches, done";

TEST_F(ExportProcedures, ScopesAndSources) {
  struct Case {
    const char* call;
    const char* expected;
  };
  const Case cases[] = {
      {"CALL apoc.export.json.all()",
       "[null, \"database: nodes(2), rels(1)\", \"json\", 2, 1, 1, 3, -1, 0, true]"},
      {"CALL apoc.export.csv.all(null, {stream: false})",
       "[null, \"database: nodes(2), rels(1)\", \"csv\", 2, 1, 1, 3, -1, 0, true]"},
      // Every element counts in the source; only nodes and relationships are exported, in
      // order of first occurrence, each once.
      {"MATCH (a:A)-[r]->(b) CALL apoc.export.json.data([a, 'x', a, b], [r, 1, r])",
       "[null, \"data: nodes(4), rels(3)\", \"json\", 2, 1, 1, 3, -1, 0, true]"},
      {"CALL apoc.export.graphml.data(42, null)",
       "[null, \"data: nodes(0), rels(0)\", \"graphml\", 0, 0, 0, 0, -1, 0, true]"},
      {"MATCH (a:A)-[r]->(b) CALL apoc.export.cypher.graph({nodes: [a], relationships: [r], "
       "name: 'g'})",
       "[null, \"graph: nodes(1), rels(1)\", \"cypher\", 1, 1, 1, 2, -1, 0, true]"},
      {"CALL apoc.export.json.graph({nodes: 'no list'})",
       "[null, \"graph: nodes(0), rels(0)\", \"json\", 0, 0, 0, 0, -1, 0, true]"},
      // A path gives its nodes and relationships, a map is not searched.
      {"CALL apoc.export.json.query('MATCH p = (:A)-->() RETURN p, {n: 1} AS m')",
       "[null, \"statement: cols(2)\", \"json\", 2, 1, 1, 3, -1, 0, true]"},
      {"CALL apoc.export.csv.query('MATCH (a:A) RETURN a.x AS x, null AS y, \"s\" AS z')",
       "[null, \"statement: cols(3)\", \"csv\", 0, 0, 0, 1, -1, 0, true]"},
      {"CALL apoc.export.cypher.schema()",
       "[null, \"database: schema\", \"cypher\", 0, 0, 0, 0, -1, 0, true]"},
      // A query argument that is no String gives no row.
      {"CALL apoc.export.csv.query(42)", ""},
      // Each input row exports on its own.
      {"UNWIND [1, 2] AS i CALL apoc.export.json.all()",
       "[null, \"database: nodes(2), rels(1)\", \"json\", 2, 1, 1, 3, -1, 0, true] "
       "[null, \"database: nodes(2), rels(1)\", \"json\", 2, 1, 1, 3, -1, 0, true]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(graph_, std::string(c.call) + kProgress), c.expected) << c.call;
  }
  EXPECT_EQ(run(graph_,
                "CALL apoc.export.csv.query('MATCH (a:A) RETURN a.x AS x, null AS y, "
                "[1, 2] AS z') YIELD data RETURN data"),
            "[\"x,y,z\n1,,\"[1, 2]\"\n\"]");
  EXPECT_EQ(run(graph_,
                "CALL apoc.export.json.query('RETURN 1 AS one') YIELD data, nodes "
                "RETURN data, nodes"),
            "[\"\", 0]");
}

TEST_F(ExportProcedures, Errors) {
  struct Case {
    const char* call;
    const char* expected;
  };
  const Case cases[] = {
      {"CALL apoc.export.json.data()",
       "error: semantic error: apoc.export.json.data is missing "
       "argument 1"},
      {"CALL apoc.export.json.data([])",
       "error: semantic error: apoc.export.json.data is "
       "missing argument 2"},
      {"CALL apoc.export.csv.graph()",
       "error: semantic error: apoc.export.csv.graph is missing "
       "argument 1"},
      {"CALL apoc.export.cypher.query()",
       "error: semantic error: apoc.export.cypher.query is "
       "missing argument 1"},
      {"CALL apoc.export.json.query('CREATE (:X)', null)",
       "error: semantic error: apoc.export.json.query may not run a statement that writes"},
      {"CALL apoc.export.csv.query('RETURN 1 / 0')", "error: type error: division by zero"},
      {"CALL apoc.export.cypher.all('http://h/x.cypher', {})",
       "error: semantic error: apoc.export.*: local files only (same policy as LOAD CSV)"},
      {"CALL apoc.export.csv.all('C:/a://b')",
       "error: semantic error: apoc.export.*: local files only (same policy as LOAD CSV)"},
      // The config and file arguments end the call when they fail.
      {"CALL apoc.export.json.all(null, {stream: 1 / 0})", "error: type error: division by zero"},
      {"CALL apoc.export.json.all(1 / 0)", "error: type error: division by zero"},
      // The first error drops the rows of earlier input rows.
      {"UNWIND ['', 'ftp://x'] AS f CALL apoc.export.json.all(f) YIELD done RETURN done",
       "error: semantic error: apoc.export.*: local files only (same policy as LOAD CSV)"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(graph_, c.call), c.expected) << c.call;
  // The import names of the family go on to the import readers.
  EXPECT_EQ(run(graph_, "CALL apoc.import.json('x.json')"),
            "error: runtime error: apoc.import: cannot read 'x.json': No such file or directory");
}

TEST_F(ExportProcedures, TargetFileOrData) {
  const std::string path = (dir_ / "g.json").string();
  const std::string expected_text = write_json_export(graph_, collect_all_entities(graph_)).text;
  // "file://" is taken off for writing and kept in the row.
  EXPECT_EQ(run(graph_, "CALL apoc.export.json.all('file://" + path +
                            "', {}) YIELD file, data RETURN file, data"),
            "[\"file://" + path + "\", null]");
  EXPECT_EQ(read_text(path), expected_text);
  // An existing file is truncated.
  EXPECT_EQ(run(graph_, "CALL apoc.export.cypher.schema('" + path + "') YIELD file RETURN file"),
            "[\"" + path + "\"]");
  EXPECT_EQ(read_text(path), "");
  // stream, an empty name, null or another kind: nothing written, the text returned; with
  // stream even a web address passes.
  for (const std::string& args : {std::string("'http://h/x', {stream: true}"), std::string("''"),
                                  std::string("null"), std::string("42, {stream: 'yes'}")}) {
    fs::remove(path);
    const CypherValue data =
        single_value(graph_, "CALL apoc.export.json.all(" + args + ") YIELD data RETURN data");
    ASSERT_TRUE(data.is(ValueKind::String)) << args;
    EXPECT_EQ(data.as_string(), expected_text) << args;
  }
  EXPECT_EQ(run(graph_, "CALL apoc.export.json.all('" + path +
                            "', {stream: 'yes'}) YIELD data "
                            "RETURN data"),
            "[null]");
  EXPECT_TRUE(fs::exists(path));
  // A place that cannot be written.
  const std::string message =
      run(graph_, "CALL apoc.export.csv.all('file://" + dir_.string() + "/missing/x.csv')");
  EXPECT_EQ(message.rfind("error: runtime error: apoc.export: cannot write '" + dir_.string() +
                              "/missing/x.csv': ",
                          0),
            0u)
      << message;
  EXPECT_EQ(
      run(graph_, "CALL apoc.export.csv.all('" + dir_.string() + "')")
          .rfind("error: runtime error: apoc.export: cannot write '" + dir_.string() + "': ", 0),
      0u);
}

// A node or relationship that stands in several rows (or several times in a list) is written
// once, by every format and form; read back into an empty database it is created once.
TEST_F(ExportProcedures, SharedEntitiesAreWrittenOnce) {
  core::GraphStore graph;
  ASSERT_EQ(run(graph,
                "CREATE (h:Hub {name: 'h'}) WITH h UNWIND ['x', 'y', 'z'] AS name "
                "CREATE (h)-[:R {w: name}]->(:Leaf {name: name})"),
            "");
  const std::string shape =
      "MATCH (a)-[r]->(b) RETURN a.name + '-' + type(r) + r.w + '->' + b.name AS e ORDER BY e";
  const std::string expected_shape = run(graph, shape);
  // The hub stands in every row, each relationship in two rows of the second query.
  const std::string one_row_each = "MATCH (a)-[r:R]->(b) RETURN a, r, b";
  const std::string pairs = "MATCH (a)-[r:R]->(b), ()-[s:R]->() RETURN a, r, b, s";
  const std::string lists =
      "MATCH (a)-[r:R]->(b) WITH collect(a) + collect(b) + collect(b) AS ns, "
      "collect(r) + collect(r) AS rs ";
  const auto path_of = [&](const std::string& name) { return (dir_ / name).string(); };
  const auto counts = [](const core::GraphAccess& g) {
    return run(g, "MATCH (n) OPTIONAL MATCH (n)-[r]->() RETURN count(DISTINCT n), count(r)");
  };

  // Relationships whose end nodes the rows do not hold: the ends are written with them.
  const std::string relationships_only = "MATCH ()-[r:R]->() RETURN r";
  const std::string start_nodes_only =
      "MATCH (a)-[r:R]->(b) RETURN collect(a) AS xs, collect(r) AS ys";
  for (const std::string& query : {one_row_each, pairs, relationships_only, start_nodes_only}) {
    EXPECT_EQ(run(graph, "CALL apoc.export.json.query('" + query + "', '" + path_of("q.json") +
                             "', {}) YIELD nodes, relationships RETURN nodes, relationships"),
              "[4, 3]")
        << query;
    core::GraphStore from_json;
    ASSERT_EQ(run(from_json,
                  "CALL apoc.import.json('" + path_of("q.json") + "') YIELD nodes RETURN nodes"),
              "[4]")
        << query;
    EXPECT_EQ(counts(from_json), "[4, 3]") << query;

    EXPECT_EQ(
        run(graph, "CALL apoc.export.graphml.query('" + query + "', '" + path_of("q.graphml") +
                       "', {}) YIELD nodes, relationships RETURN nodes, relationships"),
        "[4, 3]")
        << query;
    core::GraphStore from_graphml;
    ASSERT_EQ(run(from_graphml, "CALL apoc.import.graphml('" + path_of("q.graphml") +
                                    "', {}) YIELD nodes RETURN nodes"),
              "[4]")
        << query;
    EXPECT_EQ(counts(from_graphml), "[4, 3]") << query;

    const CypherValue script = single_value(
        graph, "CALL apoc.export.cypher.query('" + query + "', null, {}) YIELD data RETURN data");
    ASSERT_TRUE(script.is(ValueKind::String)) << query;
    core::GraphStore from_script;
    replay(from_script, script.as_string());
    EXPECT_EQ(counts(from_script), "[4, 3]") << query;
    EXPECT_EQ(run(from_script, shape), expected_shape) << query;
  }

  // The list forms: CSV, Arrow and the others alike.
  for (const char* format : {"json", "csv", "graphml", "cypher"}) {
    EXPECT_EQ(run(graph, lists + "CALL apoc.export." + format +
                             ".data(ns, rs, null, {}) YIELD nodes, relationships RETURN nodes, "
                             "relationships"),
              "[4, 3]")
        << format;
    EXPECT_EQ(run(graph, lists + "CALL apoc.export." + format +
                             ".graph({nodes: ns, relationships: rs}, null, {}) YIELD nodes, "
                             "relationships RETURN nodes, relationships"),
              "[4, 3]")
        << format;
  }
  const CypherValue csv = single_value(
      graph, lists + "CALL apoc.export.csv.data(ns, rs, null, {}) YIELD data RETURN data");
  ASSERT_TRUE(csv.is(ValueKind::String));
  const std::string csv_path = path_of("d.csv");
  std::ofstream(csv_path, std::ios::binary) << csv.as_string();
  core::GraphStore from_csv;
  ASSERT_EQ(run(from_csv, "LOAD CSV WITH HEADERS FROM 'file://" + csv_path +
                              "' AS row WITH row WHERE row._start IS NULL OR row._start = '' "
                              "CREATE (:Copy {id: row._id, name: row.name})"),
            "");
  ASSERT_EQ(run(from_csv, "LOAD CSV WITH HEADERS FROM 'file://" + csv_path +
                              "' AS row WITH row WHERE row._start <> '' "
                              "MATCH (a:Copy {id: row._start}), (b:Copy {id: row._end}) "
                              "CREATE (a)-[:R {w: row.w}]->(b)"),
            "");
  EXPECT_EQ(counts(from_csv), "[4, 3]") << csv.as_string();
  EXPECT_EQ(run(from_csv, shape), expected_shape) << csv.as_string();

  EXPECT_EQ(run(graph, lists + "CALL apoc.export.arrow.graph('" + path_of("g.arrow") +
                           "', {nodes: ns, relationships: rs}) YIELD nodes, relationships, rows "
                           "RETURN nodes, relationships, rows"),
            "[4, 3, 7]");
  EXPECT_EQ(run(graph, "CALL apoc.load.arrow('" + path_of("g.arrow") +
                           "') YIELD value RETURN count(value), count(DISTINCT value.`<id>` + "
                           "coalesce(value.`<type>`, ''))"),
            "[7, 7]");
  // The query forms of CSV and Arrow write the query's rows as they are, one line per row.
  EXPECT_EQ(
      run(graph, "CALL apoc.export.csv.query('" + pairs + "', null, {}) YIELD rows RETURN rows"),
      "[6]");
}

// Temporal values leave the store as their ISO text (never the stored form with its kind
// prefix), the Cypher script as the constructor call that gives the same kind back, and the
// JSON export reads back as the same kind through apoc.import.json.
TEST_F(ExportProcedures, TemporalValuesAreWrittenAsIsoText) {
  struct Case {
    const char* expression;
    const char* iso;
    const char* literal;
    bool json_reads_back;  // a bare time of day stays a string in the JSON import
    // The Arrow column has the temporal type (a zone name or a time with an offset has none:
    // text).
    bool arrow_typed;
  };
  const Case cases[] = {
      {"date('2020-01-02')", "2020-01-02", "date('2020-01-02')", true, true},
      {"datetime('2020-01-02T10:30:00.5+01:00')", "2020-01-02T10:30:00.5+01:00",
       "datetime('2020-01-02T10:30:00.5+01:00')", true, true},
      {"datetime('2020-06-01T08:00[Europe/Berlin]')", "2020-06-01T08:00+02:00[Europe/Berlin]",
       "datetime('2020-06-01T08:00+02:00[Europe/Berlin]')", true, false},
      {"localdatetime('2020-01-02T03:04:05')", "2020-01-02T03:04:05",
       "localdatetime('2020-01-02T03:04:05')", true, true},
      {"time('10:00:01-05:00')", "10:00:01-05:00", "time('10:00:01-05:00')", true, false},
      {"localtime('23:59:59.999')", "23:59:59.999", "localtime('23:59:59.999')", false, true},
      {"duration('P1Y2M3DT4H5M6.5S')", "P1Y2M3DT4H5M6.5S", "duration('P1Y2M3DT4H5M6.5S')", true,
       true},
  };
  for (const Case& c : cases) {
    core::GraphStore graph;
    const std::string expression = c.expression;
    ASSERT_EQ(run(graph, "CREATE ({t: " + expression + ", ts: [" + expression + ", " + expression +
                             "], s: '__cypher_date:not a date'})"),
              "")
        << c.expression;
    const auto document = [&](const std::string& format) {
      const CypherValue data = single_value(
          graph, "CALL apoc.export." + format + ".all(null, {}) YIELD data RETURN data");
      return data.is(ValueKind::String) ? data.as_string() : std::string();
    };
    const std::string iso = c.iso;
    const std::string csv = document("csv");
    EXPECT_NE(csv.find("," + iso + ","), std::string::npos) << csv;
    EXPECT_NE(csv.find("\"[" + iso + ", " + iso + "]\""), std::string::npos) << csv;
    const std::string graphml = document("graphml");
    EXPECT_NE(graphml.find("<data key=\"t\">" + iso + "</data>"), std::string::npos) << graphml;
    const std::string script = document("cypher");
    const std::string literal = c.literal;
    EXPECT_NE(script.find("`t`: " + literal + ","), std::string::npos) << script;
    EXPECT_NE(script.find("`ts`: [" + literal + ", " + literal + "]"), std::string::npos) << script;
    // A text that only looks like the stored form is written as it is.
    for (const std::string* text : {&csv, &graphml, &script}) {
      EXPECT_EQ(text->find("__cypher_"), text->find("__cypher_date:not a date")) << *text;
    }
    const std::string arrow_path = (dir_ / "t.arrow").string();
    ASSERT_EQ(run(graph, "CALL apoc.export.arrow.all('" + arrow_path + "') YIELD rows RETURN rows"),
              "[1]");
    const CypherValue arrow = single_value(
        graph, "CALL apoc.load.arrow('" + arrow_path + "') YIELD value RETURN value.t");
    EXPECT_EQ(values::fmt_value(arrow), c.arrow_typed ? iso : "\"" + iso + "\"") << c.expression;
    if (c.arrow_typed) {
      EXPECT_EQ(run(graph, "CALL apoc.load.arrow('" + arrow_path +
                               "') YIELD value RETURN value.t = " + expression),
                "[true]")
          << c.expression;
    }

    const std::string same = "MATCH (n) RETURN n.t = " + expression + ", n.ts = [" + expression +
                             ", " + expression + "], n.s";
    core::GraphStore from_script;
    replay(from_script, script);
    EXPECT_EQ(run(from_script, same), "[true, true, \"__cypher_date:not a date\"]") << c.expression;

    const std::string json_path = (dir_ / "t.json").string();
    ASSERT_EQ(run(graph, "CALL apoc.export.json.all('" + json_path +
                             "', {}) YIELD nodes "
                             "RETURN nodes"),
              "[1]");
    core::GraphStore from_json;
    ASSERT_EQ(run(from_json, "CALL apoc.import.json('" + json_path +
                                 "') YIELD nodes "
                                 "RETURN nodes"),
              "[1]");
    EXPECT_EQ(run(from_json, same), c.json_reads_back
                                        ? "[true, true, \"__cypher_date:not a date\"]"
                                        : "[false, false, \"__cypher_date:not a date\"]")
        << c.expression;
    if (!c.json_reads_back) {
      EXPECT_EQ(run(from_json, "MATCH (n) RETURN n.t"), "[\"" + iso + "\"]");
    }
  }
  // Texts the JSON import keeps as strings: not the export's exact text of a temporal value.
  core::GraphStore graph;
  const std::string json_path = (dir_ / "s.json").string();
  std::ofstream(json_path, std::ios::binary)
      << "{\"id\":\"0\",\"properties\":{\"a\":\"2020-1-2\",\"b\":\"2020-01-02T10:00:00\","
         "\"c\":\"12:00:00\",\"d\":\"P1D2\",\"e\":\"2020-13-01\",\"f\":\"Paris\","
         "\"g\":\"10:00Z\",\"h\":[\"2020-01-02\",\"x\"],\"i\":[\"2020-01-02\",\"P1D\"]},"
         "\"type\":\"node\"}\n";
  ASSERT_EQ(run(graph, "CALL apoc.import.json('" + json_path + "') YIELD nodes RETURN nodes"),
            "[1]");
  // A list of texts becomes a list of temporal values only as a whole.
  EXPECT_EQ(run(graph,
                "MATCH (n) RETURN n.a, n.b, n.c, n.d, n.e, n.f, n.g = time('10:00Z'), n.h, "
                "n.i = [date('2020-01-02'), duration('P1D')]"),
            "[\"2020-1-2\", \"2020-01-02T10:00:00\", \"12:00:00\", \"P1D2\", \"2020-13-01\", "
            "\"Paris\", true, [\"2020-01-02\", \"x\"], true]");
}

// Confined to an import directory (the server's way), files land inside it and a name that
// leads out is refused before anything is written.
TEST_F(ExportProcedures, ImportDirectory) {
  csv::ExternalAccessPolicy policy;
  policy.import_directory = dir_ / "import";
  fs::create_directories(*policy.import_directory);
  const csv::ExternalAccessPolicyScope scope(policy);
  EXPECT_EQ(run(graph_, "CALL apoc.export.graphml.all('out.graphml') YIELD file RETURN file"),
            "[\"out.graphml\"]");
  EXPECT_TRUE(fs::exists(dir_ / "import" / "out.graphml"));
  EXPECT_EQ(run(graph_, "CALL apoc.export.csv.all('file:///deep.csv') YIELD file RETURN file"),
            "[\"file:///deep.csv\"]");
  EXPECT_TRUE(fs::exists(dir_ / "import" / "deep.csv"));
  EXPECT_EQ(run(graph_, "CALL apoc.export.json.all('../escape.json')"),
            "error: runtime error: apoc.export: ../escape.json is outside the import directory");
  EXPECT_FALSE(fs::exists(dir_ / "escape.json"));
}

// A write that fails (the disk full) leaves the export's name as it was: the file it held before,
// or no file; the part written is removed. Every file format takes the same way.
TEST_F(ExportProcedures, AFailedWriteLeavesNoPartOfAFile) {
  csv::ExternalAccessPolicy policy;
  policy.import_directory = dir_;
  const csv::ExternalAccessPolicyScope scope(policy);
  struct HookReset {
    ~HookReset() { platform::set_file_fault_hook({}); }
  } reset;
  const std::string formats[] = {"json", "csv", "cypher", "graphml", "arrow"};
  const auto call = [](const std::string& format, const std::string& name) {
    return "CALL apoc.export." + format + ".all('" + name + "'" +
           (format == "arrow" ? "" : ", {}") + ") YIELD file RETURN file";
  };
  const auto names_in_dir = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  for (const std::string& format : formats) {
    const std::string fresh = "fresh." + format;
    const std::string kept = "kept." + format;
    std::ofstream(dir_ / kept, std::ios::binary) << "the document before";
    // No room for any write.
    platform::set_file_fault_hook([](platform::FileFault fault, const fs::path&) {
      return fault == platform::FileFault::kWrite ? ENOSPC : 0;
    });
    EXPECT_EQ(
        run(graph_, call(format, fresh)),
        "error: runtime error: apoc.export: cannot write '" + fresh + "': No space left on device")
        << format;
    EXPECT_EQ(run(graph_, call(format, kept)), "error: runtime error: apoc.export: cannot write '" +
                                                   kept + "': No space left on device")
        << format;
    EXPECT_EQ(names_in_dir(), std::vector<std::string>{kept}) << format;
    EXPECT_EQ(read_text(dir_ / kept), "the document before") << format;
    platform::set_file_fault_hook({});
    // Once the disk has room the export replaces the file whole, and leaves nothing else.
    EXPECT_EQ(run(graph_, call(format, kept)), "[\"" + kept + "\"]") << format;
    EXPECT_EQ(names_in_dir(), std::vector<std::string>{kept}) << format;
    EXPECT_NE(read_text(dir_ / kept), "the document before") << format;
    fs::remove(dir_ / kept);
  }
}

// Writing a file on the server is no read of the graph: a caller who may not write is refused
// before anything lands, nested Cypher included, while streaming the same export still serves it.
// apoc.static.set, which changes what every other statement reads, follows the same rule.
TEST_F(ExportProcedures, OnlyAWriterWritesAFileOrAStaticValue) {
  csv::ExternalAccessPolicy policy;
  policy.import_directory = dir_ / "import";
  fs::create_directories(*policy.import_directory);
  const csv::ExternalAccessPolicyScope scope(policy);
  session::replace_write_check_for_testing(
      [](const session::Principal& caller) { return caller.user != "reader"; });
  session::set_session_user("reader");
  const char* refused = "error: semantic error: write privilege required";
  const char* writes[] = {
      "CALL apoc.export.csv.all('r.csv', {})",
      "CALL apoc.export.json.all('r.json')",
      "CALL apoc.export.graphml.all('r.graphml')",
      "CALL apoc.export.cypher.all('r.cypher')",
      "CALL apoc.export.arrow.all('r.arrow')",
      "CALL apoc.cypher.run(\"CALL apoc.export.csv.all('r.csv', {}) YIELD file RETURN file\", {})",
      "CALL apoc.static.set('k', 1)",
  };
  for (const char* query : writes) EXPECT_EQ(run(graph_, query), refused) << query;
  EXPECT_TRUE(fs::is_empty(dir_ / "import"));
  EXPECT_EQ(run(graph_, "CALL apoc.static.get('k') YIELD value RETURN value"), "[null]");
  EXPECT_NE(run(graph_, "CALL apoc.export.csv.all(null, {stream: true}) YIELD data RETURN data"),
            refused);
  session::set_session_user("editor");
  EXPECT_EQ(run(graph_, "CALL apoc.export.csv.all('e.csv', {}) YIELD file RETURN file"),
            "[\"e.csv\"]");
  EXPECT_TRUE(fs::exists(dir_ / "import" / "e.csv"));
  EXPECT_EQ(run(graph_, "CALL apoc.static.set('k', 1) YIELD value RETURN value"), "[null]");
  session::set_session_user(std::nullopt);
  session::replace_write_check_for_testing(nullptr);
}

std::uint64_t g_resident = 0;
std::optional<std::uint64_t> scripted_resident() { return g_resident; }

// A document is charged to its statement as it grows: past the memory limit the export fails
// with the memory error instead of growing the process, while the graph it reads is not charged.
TEST(ExportMemory, DocumentPastTheLimitFails) {
  g_resident = 1 << 20;
  core::set_working_set_reader_for_testing(&scripted_resident);
  eval::reset_memory_check_state_for_tests();
  core::set_memory_limit(64 << 20);
  core::GraphStore graph;
  // 72 MiB of text in records of 12 KiB (a record fits one page).
  const std::string text(12 << 10, 'x');
  for (int i = 0; i < 6144; ++i) graph.create_node({"Big"}, {{"s", core::PropertyValue(text)}});
  const std::string memory_error =
      std::string("error: runtime error: ") + eval::kMemoryLimitMessage;
  for (const char* format : {"json", "csv", "graphml", "cypher"}) {
    EXPECT_EQ(run(graph, std::string("CALL apoc.export.") + format +
                             ".all(null, {}) YIELD done RETURN done"),
              memory_error)
        << format;
    EXPECT_EQ(run(graph, std::string("MATCH (n:Big) WITH n LIMIT 1 CALL apoc.export.") + format +
                             ".data([n], []) YIELD done RETURN done"),
              "[true]")
        << format;
  }
  core::set_memory_limit(0);
  core::set_working_set_reader_for_testing(nullptr);
  eval::reset_memory_check_state_for_tests();
}

}  // namespace
