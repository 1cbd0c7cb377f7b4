// The CSV import: the line splitter and the typed fields as tables, whole node and relationship
// files through apoc.import.csv (values, labels, ids, counters, errors), and the file policy that
// every import shares.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/storage/memory_limit.h"
#include "apoc/import/csv_import.h"
#include "cypher/csv/external_access.h"
#include "cypher/eval/query_limits.h"
#include "tests/apoc/import_test_support.h"
#include "tests/apoc/update_cases.h"

using namespace lumivale;
using namespace lumivale::cypher;
using namespace lumivale::apoc;
using lumivale::cypher::testing::apoc_updates::run;
using lumivale::cypher::testing::imports::ImportFiles;

namespace {

TEST(ImportCsvLine, QuotesAndFields) {
  struct Case {
    std::string_view line;
    std::vector<std::string> fields;
  };
  const std::vector<Case> cases = {
      {"", {""}},
      {"a,b,c", {"a", "b", "c"}},
      {",,", {"", "", ""}},
      {"a,", {"a", ""}},
      {" a , b ", {" a ", " b "}},
      {"\"a,b\",c", {"a,b", "c"}},
      {"\"say \"\"hi\"\"\",x", {"say \"hi\"", "x"}},
      // A quote mid-field switches quoting; no lone quote is ever copied.
      {"ab\"c,d\"e,f", {"abc,de", "f"}},
      {"\"\"", {""}},
      {"\"\"\"\"", {"\""}},
      // Unbalanced: the rest of the line is one field.
      {"\"open,still", {"open,still"}},
      {"x\"", {"x"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_csv_line(c.line), c.fields) << c.line;
}

TEST(ImportCsvTypedValue, Conversions) {
  using core::PropertyValue;
  struct Case {
    std::string_view field;
    std::string_view type;
    std::optional<PropertyValue> expected;
  };
  const std::vector<Case> cases = {
      {"30", "int", PropertyValue(std::int64_t{30})},
      {"-7", "long", PropertyValue(std::int64_t{-7})},
      {"+7", "integer", PropertyValue(std::int64_t{7})},
      {" 7", "int", std::nullopt},
      {"7 ", "int", std::nullopt},
      {"1.5", "int", std::nullopt},
      {"9223372036854775808", "int", std::nullopt},
      {"x", "int", std::nullopt},
      {"1.5", "float", PropertyValue(1.5)},
      {"-2e3", "double", PropertyValue(-2000.0)},
      {"7", "float", PropertyValue(7.0)},
      {" 1.5", "float", std::nullopt},
      {"1.5x", "float", std::nullopt},
      {"0x10", "float", std::nullopt},
      {"abc", "double", std::nullopt},
      {"true", "bool", PropertyValue(true)},
      {"TRUE", "boolean", PropertyValue(true)},
      {"tRuE", "bool", PropertyValue(true)},
      {"yes", "bool", PropertyValue(false)},
      {"1", "bool", PropertyValue(false)},
      {"false", "bool", PropertyValue(false)},
      {" true", "bool", PropertyValue(false)},
      {"", "bool", std::nullopt},
      {"", "string", std::nullopt},
      {"", "int", std::nullopt},
      {" a ", "string", PropertyValue(" a ")},
      {"12", "date", PropertyValue("12")},
      {"12", "id", PropertyValue("12")},
      // A column without a type reads the exports' ISO text of a temporal value as that value.
      {"2020-01-02", "", PropertyValue("__cypher_date:2020-01-02")},
      {"P1DT2H", "", PropertyValue("__cypher_duration:P1DT2H")},
      {"2020-01-02", "string", PropertyValue("2020-01-02")},
      {"2020-1-2", "", PropertyValue("2020-1-2")},
      {"12:00", "", PropertyValue("12:00")},
      {"42", "", PropertyValue("42")},
  };
  for (const Case& c : cases) {
    const std::optional<PropertyValue> got = csv_typed_value(c.field, c.type);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << '"' << c.field << "\" as " << c.type;
    if (got) {
      EXPECT_TRUE(core::property_value_eq(*got, *c.expected))
          << '"' << c.field << "\" as " << c.type;
      EXPECT_EQ(got->data().index(), c.expected->data().index()) << c.field;
    }
  }
}

// The import call over one node file and one relationship file written for the case.
std::string import_call(const std::string& nodes, const std::string& node_labels,
                        const std::string& relationships, const std::string& relationship_type) {
  std::string call = "CALL apoc.import.csv([";
  if (!nodes.empty()) call += "{fileName: '" + nodes + "', labels: " + node_labels + "}";
  call += "], [";
  if (!relationships.empty()) {
    call += "{fileName: '" + relationships + "'" + relationship_type + "}";
  }
  call +=
      "], {}) YIELD nodes, relationships, properties, rows "
      "RETURN nodes, relationships, properties, rows";
  return call;
}

struct FileCase {
  const char* what;
  std::string nodes;
  std::string labels;  // Cypher text of the labels entry
  std::string relationships;
  std::string type;  // text added to the relationship entry, such as ", type: 'K'"
  const char* expected;
  const char* counters;
  const char* check;
  const char* check_expected;
};

TEST(ImportCsv, NodeAndRelationshipFiles) {
  const std::vector<FileCase> cases = {
      {"typed id, string and integer columns", "id:ID,name,age:INT\np1,Alice,30\n", "['P']", "", "",
       "[1, 0, 3, 1]", "nodes_created=1", "MATCH (n:P) RETURN n.id, n.name, n.age, labels(n)",
       "[\"p1\", \"Alice\", 30, [\"P\"]]"},
      {"label column adds to the file labels", ":ID,:LABEL\nx,A;;B\n", "['F']",
       ":START_ID,:END_ID\nx,x\n", "", "[1, 1, 0, 2]", "nodes_created=1 relationships_created=1",
       "MATCH (n)-[r]->(n) RETURN labels(n), type(r), keys(n)",
       "[[\"F\", \"A\", \"B\"], \"RELATED\", []]"},
      {"a blank before ID makes a property column", "id: ID,v\nq,1\n", "[]", "", "", "[1, 0, 2, 1]",
       nullptr, "MATCH (n) RETURN n.id, n.v", "[\"q\", \"1\"]"},
      {"unparsable and empty fields are left out, blank lines skipped",
       "k:ID,age:int,w:float,ok:bool\na,x,1.5e1,TRUE\n \t\nb, 7,abc,yes\n,,,\n", "['T']", "", "",
       "[3, 0, 5, 3]", "nodes_created=3",
       "MATCH (n:T) RETURN n.k, n.age, n.w, n.ok ORDER BY n.ok, n.k",
       "[\"b\", null, null, false] [\"a\", null, 15.0, true] [null, null, null, null]"},
      {"short rows padded, long rows cut, CRLF line ends", "k:ID,a,b\r\nx,1\r\ny,1,2,3\r\n", "[]",
       "", "", "[2, 0, 5, 2]", nullptr, "MATCH (n) RETURN n.k, n.a, n.b ORDER BY n.k",
       "[\"x\", \"1\", null] [\"y\", \"1\", \"2\"]"},
      {"an unnamed id column registers without a property", ":ID,name\nz,Zed\n", "[]",
       ":START_ID,:END_ID,:TYPE,since:int\nz,z,,5\nz,z,OWN,\n", ", type: 'K'", "[1, 2, 2, 3]",
       "nodes_created=1 relationships_created=2",
       "MATCH ()-[r]->() RETURN type(r), r.since ORDER BY type(r)", "[\"K\", 5] [\"OWN\", null]"},
      {"a later id replaces the earlier one", "k:ID,n:int\nd,1\nd,2\n", "[]",
       ":START_ID,:END_ID\nd,d\n", ", type: ''", "[2, 1, 4, 3]", nullptr,
       "MATCH (a)-[r]->(b) RETURN a.n, b.n, type(r)", "[2, 2, \"\"]"},
      {"a header without rows creates nothing", "k:ID,name\n", "['P']", "", "", "[0, 0, 0, 0]", "",
       "MATCH (n) RETURN count(n)", "[0]"},
      {"an empty file is skipped", "", "['P']", "", "", "[0, 0, 0, 0]", "",
       "MATCH (n) RETURN count(n)", "[0]"},
      {"empty names ignored, repeated names replace and count", "k:ID, :int,v,v\na,1,x,y\n",
       "[1, 'L']", "", "", "[1, 0, 3, 1]", nullptr, "MATCH (n) RETURN labels(n), n.v, keys(n)",
       "[[\"1\", \"L\"], \"y\", [\"k\", \"v\"]]"},
      {"quoted fields keep delimiters, doubled quotes and LF or CRLF line breaks",
       "k:ID,v\r\na,\"x,y\"\r\nb,\"say \"\"hi\"\"\"\nc,\"one\ntwo\"\nd,\"cr\r\nlf\"\r\ne,\"\"\n",
       "[]", "", "", "[5, 0, 9, 5]", nullptr, "MATCH (n) RETURN n.k, n.v ORDER BY n.k",
       "[\"a\", \"x,y\"] [\"b\", \"say \"hi\"\"] [\"c\", \"one\ntwo\"] "
       "[\"d\", \"cr\r\nlf\"] [\"e\", null]"},
      {"labels that are not a list give no file labels", "k:ID\na\n", "'P'", "", "", "[1, 0, 1, 1]",
       nullptr, "MATCH (n) RETURN labels(n)", "[[]]"},
  };
  for (const FileCase& c : cases) {
    ImportFiles files;
    core::GraphStore graph;
    const std::string nodes =
        c.nodes.empty() && c.labels.empty() ? "" : files.write("n.csv", c.nodes);
    const std::string relationships =
        c.relationships.empty() ? "" : files.write("r.csv", c.relationships);
    const auto got = run(graph, import_call(nodes, c.labels, relationships, c.type));
    EXPECT_EQ(got.records, c.expected) << c.what;
    if (c.counters != nullptr) {
      EXPECT_EQ(got.counters, c.counters) << c.what;
    }
    EXPECT_EQ(run(graph, c.check).records, c.check_expected) << c.what;
  }
}

TEST(ImportCsv, UnknownIdEndsTheCallAndKeepsEarlierEntities) {
  ImportFiles files;
  core::GraphStore graph;
  const std::string nodes = files.write("n.csv", "k:ID\np1\np2\n");
  const std::string relationships = files.write("r.csv", ":START_ID,:END_ID\np1,p2\np1,zz\n");
  EXPECT_EQ(run(graph, import_call(nodes, "[]", relationships, "")).records,
            "error: runtime error: apoc.import.csv: relationship references unknown :ID `p1` or "
            "`zz`");
  // The store has no transaction here: what the call made before the fault is still there.
  EXPECT_EQ(run(graph, "MATCH (n) OPTIONAL MATCH (n)-[r]->() RETURN count(n), count(r)").records,
            "[2, 1]");

  const std::string empty_end = files.write("e.csv", ":START_ID,:END_ID\np1,\n");
  EXPECT_EQ(run(graph, import_call(nodes, "[]", empty_end, "")).records,
            "error: runtime error: apoc.import.csv: relationship references unknown :ID `p1` or "
            "``");
  // Ids belong to one call: a relationship file alone finds none of them.
  const std::string good = files.write("g.csv", ":START_ID,:END_ID\np1,p2\n");
  EXPECT_EQ(run(graph, import_call("", "", good, "")).records,
            "error: runtime error: apoc.import.csv: relationship references unknown :ID `p1` or "
            "`p2`");
}

TEST(ImportCsv, UnclosedQuoteNamesTheFileAndTheLineItOpenedOn) {
  ImportFiles files;
  struct Case {
    const char* text;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"k:ID,v\na,1\nb,\"open", "3"},
      {"k:ID,v\na,\"open\nb,2\nc,3\n", "2"},
      {"\"k:ID,v\na,1\n", "1"},
  };
  for (const Case& c : cases) {
    core::GraphStore graph;
    const std::string nodes = files.write("u.csv", c.text);
    EXPECT_EQ(run(graph, import_call(nodes, "[]", "", "")).records,
              "error: runtime error: apoc.import.csv: " + nodes +
                  ": a quoted field is not closed before the end of the text (the quote opened "
                  "on line " +
                  c.line + ")")
        << c.text;
    EXPECT_EQ(run(graph, "MATCH (n) RETURN count(n)").records, "[0]") << c.text;
  }
}

// The CSV export of nodes whose strings hold line breaks, delimiters and quotes reads back as
// the same nodes, one per exported row.
TEST(ImportCsv, ItsOwnExportReadsBack) {
  ImportFiles files;
  core::GraphStore original;
  run(original,
      "UNWIND range(0, 199) AS i CREATE (:P {i: i, s: CASE i % 5 WHEN 0 THEN 'line\\nbreak ' + i "
      "WHEN 1 THEN 'a, b, \"quoted\" ' + i WHEN 2 THEN 'cr\\r\\nlf, \"\" ' + i WHEN 3 THEN "
      "'\"' + i + '\\n' ELSE toString(i) END})");
  const std::string path = (files.dir() / "all.csv").string();
  ASSERT_EQ(run(original, "CALL apoc.export.csv.all('" + path + "', {}) YIELD nodes RETURN nodes")
                .records,
            "[200]");
  core::GraphStore back;
  EXPECT_EQ(run(back, "CALL apoc.import.csv([{fileName: '" + path +
                          "', labels: ['P']}], [], {}) YIELD nodes RETURN nodes")
                .records,
            "[200]");
  const std::string query = "MATCH (n:P) RETURN n.s ORDER BY n.s";
  const std::string want = run(original, query).records;
  EXPECT_EQ(run(back, query).records, want);
  EXPECT_NE(want.find("line\nbreak 0"), std::string::npos) << want;
}

TEST(ImportCsv, ProcedureArgumentsAndRow) {
  ImportFiles files;
  core::GraphStore graph;
  const std::string nodes = files.write("n.csv", "k:ID\na\n");
  struct Case {
    std::string query;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"CALL apoc.import.csv(null, null, null) YIELD file, source, format, nodes, relationships, "
       "properties, rows, batchSize, batches, done, data RETURN file, source, format, nodes, "
       "relationships, properties, rows, batchSize, batches, done, data",
       "[\"csv\", \"file\", \"csv\", 0, 0, 0, 0, -1, 0, true, null]"},
      // Elements that are not Maps with a String fileName are passed over.
      {"CALL apoc.import.csv([1, {labels: ['X']}, {fileName: 3}, {fileName: '" + nodes +
           "'}], 'not a list', {}) YIELD nodes RETURN nodes",
       "[1]"},
      {"CALL apoc.import.csv([]) YIELD nodes RETURN nodes",
       "error: semantic error: apoc.import.csv is missing argument 2"},
      // One row per input row, each evaluating its own arguments.
      {"UNWIND [1, 2] AS i CALL apoc.import.csv(CASE i WHEN 2 THEN [{fileName: '" + nodes +
           "'}] END, [], {}) YIELD nodes RETURN i, nodes",
       "[1, 0] [2, 1]"},
      {"CALL apoc.import.csv([{fileName: 'https://example.invalid/n.csv'}], [], {})",
       "error: semantic error: apoc.import.*: local files only (same policy as LOAD CSV)"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(graph, c.query).records, c.expected) << c.query;
}

// No import reads an option: a config key is refused by its name before anything is read or
// created (a separator named for a file the import would split at commas among them); an empty
// or absent config is no option.
TEST(ImportCsv, OptionsNoImportReadsAreRefused) {
  ImportFiles files;
  core::GraphStore graph;
  const std::string semi = files.write("semi.csv", "k;v\na;1\nb;2\nc;3\n");
  const std::string json = files.write("one.json", "{\"type\":\"node\",\"id\":\"1\"}\n");
  const std::string graphml = files.write(
      "one.graphml", "<?xml version=\"1.0\"?><graphml><graph><node id=\"n0\"/></graph></graphml>");
  const std::string csv_call =
      "CALL apoc.import.csv([{fileName: '" + semi + "', labels: ['D']}], [], ";
  struct Case {
    std::string query;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {csv_call + "{delimiter: ';'})",
       "error: runtime error: apoc.import.csv: unknown config key `delimiter`"},
      {csv_call + "{delimiter: '\\t'})",
       "error: runtime error: apoc.import.csv: unknown config key `delimiter`"},
      {csv_call + "{arrayDelimiter: '|', delimiter: '|'})",
       "error: runtime error: apoc.import.csv: unknown config key `arrayDelimiter`"},
      {"CALL apoc.import.json('" + json + "', {readLabels: true})",
       "error: runtime error: apoc.import.json: unknown config key `readLabels`"},
      {"CALL apoc.import.graphml('" + graphml + "', {readLabels: true})",
       "error: runtime error: apoc.import.graphml: unknown config key `readLabels`"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(graph, c.query).records, c.expected) << c.query;
  EXPECT_EQ(run(graph, "MATCH (n) RETURN count(n)").records, "[0]");
  // Without options each reads its file.
  EXPECT_EQ(run(graph, csv_call + "{}) YIELD nodes RETURN nodes").records, "[3]");
  EXPECT_EQ(run(graph, csv_call + "null) YIELD nodes RETURN nodes").records, "[3]");
  EXPECT_EQ(
      run(graph, "CALL apoc.import.json('" + json + "', {}) YIELD nodes RETURN nodes").records,
      "[1]");
  EXPECT_EQ(
      run(graph, "CALL apoc.import.graphml('" + graphml + "') YIELD nodes RETURN nodes").records,
      "[1]");
}

// The project's own fixture files, named relative to the working directory as the server's
// embedded forms do, with and without "file://".
TEST(ImportCsv, FixtureFilesByRelativePath) {
  core::GraphStore graph;
  const auto got = run(
      graph,
      "CALL apoc.import.csv([{fileName: 'file://tests/apoc/fixtures/import/people.csv', labels: "
      "['P']}], [{fileName: 'tests/apoc/fixtures/import/knows.csv', type: 'K'}], {}) YIELD "
      "file, format, nodes, relationships, properties, rows RETURN file, format, nodes, "
      "relationships, properties, rows");
  EXPECT_EQ(got.records, "[\"csv\", \"csv\", 1, 1, 3, 2]");
  EXPECT_EQ(got.counters, "nodes_created=1 relationships_created=1");
  EXPECT_EQ(run(graph, "MATCH (p:P)-[k:K]->(p) RETURN p.name AS n, p.age AS a").records,
            "[\"Ann\", 41]");
}

TEST(ImportFilePolicy, SchemesUnreadableFilesAndTheImportDirectory) {
  ImportFiles files;
  const std::string dir = files.dir().string();
  const std::string bad_utf8 = files.write("bad.csv", "k:ID\nab\xC3(\n");
  const std::string cut_utf8 = files.write("cut.csv", "k:ID\nab\xE2\x82");
  struct Case {
    std::string file;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"http://x/y.csv",
       "error: semantic error: apoc.import.*: local files only (same policy as LOAD CSV)"},
      {"tests/apoc/fixtures/../http://x",
       "error: semantic error: apoc.import.*: local files only (same policy as LOAD CSV)"},
      {"FILE://tests/apoc/fixtures/import/people.csv",
       "error: semantic error: apoc.import.*: local files only (same policy as LOAD CSV)"},
      {"file://tests/apoc/fixtures/import/people.csv", "[1]"},
      {"file://" + dir,
       "error: runtime error: apoc.import: cannot read '" + dir + "': Is a directory"},
      {dir + "/missing.csv", "error: runtime error: apoc.import: cannot read '" + dir +
                                 "/missing.csv': No such file or directory"},
      {"file://" + bad_utf8, "error: runtime error: apoc.import: cannot read '" + bad_utf8 +
                                 "': invalid UTF-8 at byte 7"},
      {cut_utf8, "error: runtime error: apoc.import: cannot read '" + cut_utf8 +
                     "': invalid UTF-8 at byte 7"},
  };
  for (const Case& c : cases) {
    core::GraphStore graph;
    EXPECT_EQ(run(graph, "CALL apoc.import.csv([{fileName: '" + c.file +
                             "'}], [], {}) YIELD nodes RETURN nodes")
                  .records,
              c.expected)
        << c.file;
  }

  // Confined to an import directory: names resolve inside it, and a place outside is refused.
  files.write("inside.csv", "k:ID\na\nb\n");
  csv::ExternalAccessPolicy policy;
  policy.import_directory = files.dir();
  const csv::ExternalAccessPolicyScope scope(policy);
  core::GraphStore graph;
  EXPECT_EQ(run(graph,
                "CALL apoc.import.csv([{fileName: 'inside.csv'}], [], {}) YIELD nodes "
                "RETURN nodes")
                .records,
            "[2]");
  EXPECT_EQ(run(graph,
                "CALL apoc.import.csv([{fileName: 'file:///inside.csv'}], [], {}) YIELD "
                "nodes RETURN nodes")
                .records,
            "[2]");
  EXPECT_EQ(run(graph,
                "CALL apoc.import.csv([{fileName: '../outside.csv'}], [], {}) YIELD "
                "nodes RETURN nodes")
                .records,
            "error: runtime error: apoc.import: ../outside.csv is outside the import directory");
}

std::optional<std::uint64_t> small_resident() { return std::uint64_t{1} << 20; }

// A process that looks small under a small limit: only what the import charges can refuse it.
TEST(ImportMemory, FileTextCountsAgainstTheLimit) {
  core::set_working_set_reader_for_testing(&small_resident);
  eval::reset_memory_check_state_for_tests();
  core::set_memory_limit(16 << 20);
  ImportFiles files;
  std::string big = "k:ID,v\n";
  while (big.size() < (24u << 20)) big += "some-id-text,some value text\n";
  const std::string over = files.write("big.csv", big);
  const std::string under = files.write("small.csv", "k:ID,v\na,1\n");
  core::GraphStore graph;
  const auto refused = run(graph, "CALL apoc.import.csv([{fileName: '" + over + "'}], [], {})");
  const auto accepted = run(graph, "CALL apoc.import.csv([{fileName: '" + under +
                                       "'}], [], {}) YIELD nodes RETURN nodes");
  core::set_memory_limit(0);
  core::set_working_set_reader_for_testing(nullptr);
  eval::reset_memory_check_state_for_tests();
  EXPECT_EQ(refused.records, std::string("error: runtime error: ") + eval::kMemoryLimitMessage);
  EXPECT_EQ(accepted.records, "[1]");
}

}  // namespace
