// The GraphML, JSON-lines and XML imports and the XML loaders through whole statements: tables
// of small documents with the graph each leaves, the faults with their texts, and the round trip
// from the export procedures back into an empty store.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "cypher/csv/external_access.h"
#include "tests/apoc/import_test_support.h"
#include "tests/apoc/update_cases.h"

using namespace lumivale;
using namespace lumivale::cypher;
using lumivale::cypher::testing::apoc_updates::run;
using lumivale::cypher::testing::imports::ImportFiles;

namespace {

// Every node (labels and properties) and every relationship (its ends' `k`, type and
// properties), in a fixed order.
constexpr const char* kNodesQuery =
    "MATCH (n) RETURN labels(n), properties(n) ORDER BY n.k, size(labels(n)), id(n)";
constexpr const char* kRelationshipsQuery =
    "MATCH (a)-[r]->(b) RETURN a.k, type(r), properties(r), b.k ORDER BY a.k, type(r), b.k";

struct DocumentCase {
  const char* what;
  const char* document;
  const char* row;  // nodes, relationships, properties, rows, or the error
  const char* counters;
  const char* nodes;
  const char* relationships;
};

void run_document_cases(const char* procedure, const std::vector<DocumentCase>& cases) {
  for (const DocumentCase& c : cases) {
    ImportFiles files;
    core::GraphStore graph;
    const std::string path = files.write("doc", c.document);
    const auto got = run(graph, std::string("CALL ") + procedure + "('" + path +
                                    "') YIELD nodes, relationships, properties, rows RETURN "
                                    "nodes, relationships, properties, rows");
    // "{file}" in the expected row stands for the file's path.
    std::string row = c.row;
    for (std::size_t at; (at = row.find("{file}")) != std::string::npos;) row.replace(at, 6, path);
    EXPECT_EQ(got.records, row) << c.what;
    if (c.counters != nullptr) {
      EXPECT_EQ(got.counters, c.counters) << c.what;
    }
    EXPECT_EQ(run(graph, kNodesQuery).records, c.nodes) << c.what;
    EXPECT_EQ(run(graph, kRelationshipsQuery).records, c.relationships) << c.what;
  }
}

TEST(ImportGraphml, Documents) {
  run_document_cases(
      "apoc.import.graphml",
      {
          {"nodes, labels and an edge with its type in data",
           "<graphml><graph>\n"
           "  <node id=\"a\"><data key=\"labels\">:A::B:</data><data key=\"k\">1</data></node>\n"
           "  <node id=\"b\"><data key=\"k\"> 2 </data><data key=\"n\">x</data></node>\n"
           "  <edge source=\"a\" target=\"b\" label=\"ATTR\"><data key=\"label\">T</data>"
           "<data key=\"w\">3</data></edge>\n"
           "</graph></graphml>",
           "[2, 1, 4, 3]", "nodes_created=2 relationships_created=1",
           "[[\"A\", \"B\"], {k: \"1\"}] [[], {k: \"2\", n: \"x\"}]",
           "[\"1\", \"T\", {w: \"3\"}, \"2\"]"},
          {"a self-closing node, RELATED without a label, text after a data end tag",
           "<graphml><node id=\"a\"/><node id=\"b\"><data key=\"k\">b</data> tail </node>"
           "<edge source=\"a\" target=\"b\"/><edge source=\"b\" target=\"a\" label=\"L\"/>"
           "</graphml>",
           "[2, 2, 2, 4]", nullptr, "[[], {k: \"tail\"}] [[], {}]",
           "[\"tail\", \"L\", {}, null] [null, \"RELATED\", {}, \"tail\"]"},
          {"text is unescaped, attribute values stay raw, CDATA is not read",
           "<graphml><node id=\"a&amp;b\"><data key=\"k\">x &lt; y</data>"
           "<data key=\"c\"><![CDATA[hidden]]></data></node>"
           "<node id=\"a&b\"/></graphml>",
           "[2, 0, 1, 2]", nullptr, "[[], {k: \"x < y\"}] [[], {}]", ""},
          {"an id written with a reference registers as written",
           "<graphml><node id=\"a&amp;b\"><data key=\"k\">one</data></node>"
           "<edge source=\"a&amp;b\" target=\"a&amp;b\"/></graphml>",
           "[1, 1, 1, 2]", nullptr, "[[], {k: \"one\"}]", "[\"one\", \"RELATED\", {}, \"one\"]"},
          {"two nodes with one id: later edges attach to the second",
           "<graphml><node id=\"d\"><data key=\"k\">1</data></node>"
           "<node id=\"d\"><data key=\"k\">2</data></node><edge source=\"d\" target=\"d\"/>"
           "</graphml>",
           "[2, 1, 2, 3]", nullptr, "[[], {k: \"1\"}] [[], {k: \"2\"}]",
           "[\"2\", \"RELATED\", {}, \"2\"]"},
          {"a node nested in a node discards the outer one",
           "<graphml><node id=\"o\"><data key=\"k\">outer</data><node id=\"i\"/></node>"
           "</graphml>",
           "[1, 0, 0, 1]", nullptr, "[[], {}]", ""},
          {"an edge before its nodes",
           "<graphml><edge source=\"a\" target=\"b\"/><node id=\"a\"/><node id=\"b\"/></graphml>",
           "error: runtime error: apoc.import.graphml: edge references unknown node a or b",
           nullptr, "", ""},
          {"an undefined entity in text",
           "<graphml><node id=\"a\"><data key=\"k\">&nope;</data></node></graphml>",
           "error: runtime error: graphml: undefined entity '&nope;'", nullptr, "", ""},
          {"a mismatched end tag creates nothing",
           "<graphml><node id=\"a\"></node><node id=\"b\"></edge></graphml>",
           "error: runtime error: apoc.import.graphml: XML parse error in '{file}': Start-end tags "
           "mismatch at offset 44",
           nullptr, "", ""},
          // A file that is no XML at all is refused, not read as an empty graph.
          {"text that is no XML", "hello, world\n",
           "error: runtime error: apoc.import.graphml: XML parse error in '{file}': no element "
           "found",
           nullptr, "", ""},
          {"an empty file", "",
           "error: runtime error: apoc.import.graphml: XML parse error in '{file}': no element "
           "found",
           nullptr, "", ""},
      });
}

TEST(ImportJson, Documents) {
  run_document_cases(
      "apoc.import.json",
      {
          {"a relationship line before its nodes, labels kept when they are strings",
           "{\"type\":\"relationship\",\"label\":\"K\",\"start\":{\"id\":\"1\"},\"end\":{\"id\":"
           "\"2\"},\"properties\":{\"w\":1.5}}\n"
           "\r\n   \n"
           "{\"type\":\"node\",\"id\":\"1\",\"labels\":[\"A\",1,\"B\"],\"properties\":{\"k\":1,"
           "\"s\":\"x\",\"l\":[1,2],\"m\":{\"a\":true}}}\r\n"
           "  {\"type\":\"node\",\"id\":\"2\",\"properties\":{\"k\":2,\"n\":null}}  \n",
           "[2, 1, 7, 3]", "nodes_created=2 relationships_created=1",
           "[[\"A\", \"B\"], {k: 1, l: [1, 2], m: {a: true}, s: \"x\"}] [[], {k: 2, n: null}]",
           "[1, \"K\", {w: 1.5}, 2]"},
          {"a relationship without a label is REL; points become points",
           "{\"type\":\"node\",\"id\":\"a\",\"properties\":{\"k\":1,\"p\":{\"x\":1.0,\"y\":2.0,"
           "\"srid\":7203}}}\n{\"type\":\"relationship\",\"start\":{\"id\":\"a\"},\"end\":{"
           "\"id\":\"a\"}}\n",
           "[1, 1, 2, 2]", nullptr,
           "[[], {k: 1, p: {crs: \"cartesian\", srid: 7203, x: 1.0, y: 2.0}}]",
           "[1, \"REL\", {}, 1]"},
          {"a numeric id is not registered",
           "{\"type\":\"node\",\"id\":1,\"properties\":{\"k\":1}}\n"
           "{\"type\":\"relationship\",\"start\":{\"id\":\"1\"},\"end\":{\"id\":\"1\"}}\n",
           "error: runtime error: apoc.import.json: relationship references unknown node id 1 "
           "or 1",
           nullptr, "[[], {k: 1}]", ""},
          {"an end without an id is the empty text",
           "{\"type\":\"node\",\"id\":\"a\"}\n{\"type\":\"relationship\",\"start\":{\"id\":\"a\"}"
           ",\"end\":5}\n",
           "error: runtime error: apoc.import.json: relationship references unknown node id a or ",
           nullptr, "[[], {}]", ""},
          // The place is the file's line and column, the file named.
          {"a pretty-printed document fails on its first line",
           "{\"type\":\"node\",\"id\":\"a\"}\n{\n  \"type\": \"node\"\n}\n",
           "error: runtime error: apoc.import.json: invalid JSON in '{file}': EOF while parsing an "
           "object at line 2 column 1",
           nullptr, "[[], {}]", ""},
          {"a bad third line, indented",
           "{\"type\":\"node\",\"id\":\"a\"}\r\n\r\n  {\"type\":\"node\",\"id\":\"b\",}\n",
           "error: runtime error: apoc.import.json: invalid JSON in '{file}': trailing comma at "
           "line 3 column 27",
           nullptr, "[[], {}]", ""},
          {"an array line has no type", "[1,2]\n",
           "error: runtime error: apoc.import.json: unknown document type ``", nullptr, "", ""},
          {"the type is compared exactly", "{\"type\":\"Node\"}\n",
           "error: runtime error: apoc.import.json: unknown document type `Node`", nullptr, "", ""},
          {"a later node creation error keeps earlier nodes and makes no relationship",
           "{\"type\":\"node\",\"id\":\"a\"}\n{\"type\":\"relationship\",\"start\":{\"id\":\"a\"},"
           "\"end\":{\"id\":\"a\"}}\n{\"type\":7}\n",
           "error: runtime error: apoc.import.json: unknown document type ``", nullptr, "[[], {}]",
           ""},
      });
}

struct StatementCase {
  std::string query;
  const char* expected;
};

void run_statements(core::GraphStore& graph, const std::vector<StatementCase>& cases) {
  for (const StatementCase& c : cases)
    EXPECT_EQ(run(graph, c.query).records, c.expected) << c.query;
}

TEST(ImportDocuments, ProcedureArguments) {
  ImportFiles files;
  core::GraphStore graph;
  const std::string json = files.write("a.json", "{\"type\":\"node\",\"id\":\"a\"}\n");
  const std::string graphml = files.write("a.graphml", "<graphml><node id=\"a\"/></graphml>");
  run_statements(
      graph,
      {
          {"CALL apoc.import.json(null)", ""},
          {"CALL apoc.import.graphml(1) YIELD nodes RETURN nodes", ""},
          {"CALL apoc.import.json()",
           "error: semantic error: apoc.import.json is missing argument 1"},
          {"CALL apoc.import.graphml()",
           "error: semantic error: apoc.import.graphml is missing argument 1"},
          {"CALL apoc.import.xml()",
           "error: semantic error: apoc.import.xml is missing argument 1"},
          {"CALL apoc.load.xml()", "error: semantic error: apoc.load.xml is missing argument 1"},
          {"CALL apoc.import.graphml('http://h/g.graphml', {})",
           "error: semantic error: apoc.import.*: local files only (same policy as LOAD CSV)"},
          {"CALL apoc.load.xml('http://h/g.xml')",
           "error: semantic error: apoc.import.*: local files only (same policy as LOAD CSV)"},
          {"CALL apoc.import.xml('ftp://h/g.xml')",
           "error: semantic error: apoc.import.*: local files only (same policy as LOAD CSV)"},
      });
  // The file column holds the argument as passed.
  EXPECT_EQ(run(graph, "CALL apoc.import.json('file://" + json +
                           "') YIELD file, source, format, batchSize, batches, done, data "
                           "RETURN file, source, format, batchSize, batches, done, data")
                .records,
            "[\"file://" + json + "\", \"file\", \"json\", -1, 0, true, null]");
  EXPECT_EQ(run(graph, "CALL apoc.import.graphml('" + graphml +
                           "', {}) YIELD file, format, nodes RETURN file, format, nodes")
                .records,
            "[\"" + graphml + "\", \"graphml\", 1]");
}

TEST(ImportXml, DocumentGraph) {
  struct Case {
    const char* what;
    const char* document;
    const char* config;
    const char* expected;  // the relationships, or the error
    const char* nodes;
  };
  const char* relationships =
      "MATCH (a)-[r]->(b) RETURN coalesce(a.text, a._name, 'doc') + ' ' + type(r) + ' ' + "
      "coalesce(b.text, b._name, 'doc') AS e ORDER BY id(r)";
  const char* nodes =
      "MATCH (n) RETURN labels(n)[0], coalesce(n.text, n._name, n.url) , n.startIndex, "
      "n.endIndex ORDER BY id(n)";
  const std::vector<Case> cases = {
      {"words and blanks, with NEXT_WORD", "<a>Hello world</a>",
       "{createNextWordRelationships: true}",
       "[\"a IS_CHILD_OF doc\"] [\"a FIRST_CHILD_OF doc\"] [\"Hello IS_CHILD_OF a\"] "
       "[\"Hello FIRST_CHILD_OF a\"] [\"  IS_CHILD_OF a\"] [\"Hello NEXT_SIBLING  \"] "
       "[\"world IS_CHILD_OF a\"] [\"  NEXT_SIBLING world\"] [\"Hello NEXT_WORD world\"] "
       "[\"world LAST_CHILD_OF a\"] [\"doc NEXT a\"] [\"a NEXT Hello\"] [\"Hello NEXT  \"] "
       "[\"  NEXT world\"]",
       "[\"XmlDocument\", \"doc.xml\", null, null] [\"XmlTag\", \"a\", null, null] "
       "[\"XmlCharacters\", \"Hello\", 0, 4] [\"XmlCharacters\", \" \", 5, 5] "
       "[\"XmlCharacters\", \"world\", 6, 10]"},
      {"without the flag no NEXT_WORD", "<a>Hello world</a>",
       "{createNextWordRelationships: 'true'}",
       "[\"a IS_CHILD_OF doc\"] [\"a FIRST_CHILD_OF doc\"] [\"Hello IS_CHILD_OF a\"] "
       "[\"Hello FIRST_CHILD_OF a\"] [\"  IS_CHILD_OF a\"] [\"Hello NEXT_SIBLING  \"] "
       "[\"world IS_CHILD_OF a\"] [\"  NEXT_SIBLING world\"] [\"world LAST_CHILD_OF a\"] "
       "[\"doc NEXT a\"] [\"a NEXT Hello\"] [\"Hello NEXT  \"] [\"  NEXT world\"]",
       nullptr},
      {"positions run across elements; a self-closing child has no LAST_CHILD_OF",
       "<r><b>ab</b><e/><c>c\u00e9</c></r>", "{}",
       "[\"r IS_CHILD_OF doc\"] [\"r FIRST_CHILD_OF doc\"] [\"b IS_CHILD_OF r\"] "
       "[\"b FIRST_CHILD_OF r\"] [\"ab IS_CHILD_OF b\"] [\"ab FIRST_CHILD_OF b\"] "
       "[\"ab LAST_CHILD_OF b\"] [\"e IS_CHILD_OF r\"] [\"b NEXT_SIBLING e\"] "
       "[\"c IS_CHILD_OF r\"] [\"e NEXT_SIBLING c\"] [\"c\u00e9 IS_CHILD_OF c\"] "
       "[\"c\u00e9 FIRST_CHILD_OF c\"] [\"c\u00e9 LAST_CHILD_OF c\"] [\"c LAST_CHILD_OF r\"] "
       "[\"doc NEXT r\"] [\"r NEXT b\"] [\"b NEXT ab\"] [\"ab NEXT e\"] [\"e NEXT c\"] "
       "[\"c NEXT c\u00e9\"]",
       "[\"XmlDocument\", \"doc.xml\", null, null] [\"XmlTag\", \"r\", null, null] "
       "[\"XmlTag\", \"b\", null, null] [\"XmlCharacters\", \"ab\", 0, 1] "
       "[\"XmlTag\", \"e\", null, null] [\"XmlTag\", \"c\", null, null] "
       "[\"XmlCharacters\", \"c\u00e9\", 2, 3]"},
      {"indentation becomes white-space runs; text outside the root is dropped",
       "<?xml version=\"1.0\"?>\n<r>\n <b/>\n</r>\n", "{}",
       "[\"r IS_CHILD_OF doc\"] [\"r FIRST_CHILD_OF doc\"] [\"\n  IS_CHILD_OF r\"] "
       "[\"\n  FIRST_CHILD_OF r\"] [\"b IS_CHILD_OF r\"] [\"\n  NEXT_SIBLING b\"] "
       "[\"\n IS_CHILD_OF r\"] [\"b NEXT_SIBLING \n\"] [\"\n LAST_CHILD_OF r\"] "
       "[\"doc NEXT r\"] [\"r NEXT \n \"] [\"\n  NEXT b\"] [\"b NEXT \n\"]",
       nullptr},
      {"a truncated document creates nothing", "<a><b>", "{}",
       "error: runtime error: apoc.import.xml: XML parse error: ", ""},
      {"an undefined entity", "<a>x&bad;</a>", "{}",
       "error: runtime error: xml: undefined entity '&bad;'", nullptr},
  };
  for (const Case& c : cases) {
    ImportFiles files;
    core::GraphStore graph;
    files.write("doc.xml", c.document);
    csv::ExternalAccessPolicy policy;
    policy.import_directory = files.dir();
    const csv::ExternalAccessPolicyScope scope(policy);
    const auto got = run(graph, std::string("CALL apoc.import.xml('doc.xml', ") + c.config +
                                    ") YIELD node RETURN labels(node), node.url, "
                                    "node._xmlEncoding");
    const std::string expected_error = c.expected;
    if (expected_error.starts_with("error: ")) {
      EXPECT_EQ(got.records.substr(0, expected_error.size()), expected_error) << c.what;
    } else {
      EXPECT_EQ(got.records, "[[\"XmlDocument\"], \"doc.xml\", \"UTF-8\"]") << c.what;
      EXPECT_EQ(run(graph, relationships).records, c.expected) << c.what;
    }
    if (c.nodes != nullptr) {
      EXPECT_EQ(run(graph, nodes).records, c.nodes) << c.what;
    }
  }
}

TEST(LoadXml, Procedures) {
  core::GraphStore graph;
  const std::string doc = "tests/apoc/fixtures/import/doc.xml";
  ImportFiles files;
  const std::string simple = files.write("s.xml", "<r><b/><c/><b/></r>");
  run_statements(
      graph,
      {
          {"CALL apoc.load.xml('" + doc + "') YIELD value RETURN value",
           "[{_children: [{_text: \"x\", _type: \"b\"}, \"world\"], _text: \"world\", _type: "
           "\"a\"}]"},
          {"CALL apoc.load.xml('file://" + doc +
               "', '/', null, false) YIELD value RETURN value._type",
           "[\"a\"]"},
          {"CALL apoc.load.xml('" + doc + "', '/a')",
           "error: semantic error: apoc.load.xml: only the root path '/' is supported"},
          {"CALL apoc.load.xmlSimple('" + doc + "', 'x')",
           "error: semantic error: apoc.load.xml: only the root path '/' is supported"},
          {"CALL apoc.load.xml('" + simple + "', '', {}, true) YIELD value RETURN keys(value)",
           "[[\"_b\", \"_c\", \"_type\"]]"},
          {"CALL apoc.load.xml('" + simple + "', 3, {}, 'true') YIELD value RETURN keys(value)",
           "[[\"_children\", \"_type\"]]"},
          {"CALL apoc.load.xmlSimple('" + simple + "') YIELD value RETURN size(value._b)", "[2]"},
          {"CALL apoc.load.xml(null) YIELD value RETURN value", ""},
          {"UNWIND ['" + simple + "', 1] AS f CALL apoc.load.xml(f) YIELD value RETURN value._type",
           "[\"r\"]"},
          {"CALL apoc.load.xml('" + files.write("bad.xml", "<a></A>") + "')",
           "error: runtime error: apoc.xml.parse: XML parse error: Start-end tags mismatch at "
           "offset 5"},
      });
}

// A document nested far past the readers' bound is refused with its reader's text and leaves
// nothing behind; the XML readers share one bound, the JSON reader keeps its own.
TEST(ImportDocuments, DeepNestingRefused) {
  const auto nested = [](std::string_view open, std::string_view close, int depth,
                         std::string_view inner = "") {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    text += inner;
    for (int i = 0; i < depth; ++i) text += close;
    return text;
  };
  const std::string deep_xml = nested("<a>", "</a>", 100000);
  const std::string deep_node =
      "<graphml><graph>" + nested("<node id=\"n\">", "</node>", 100000) + "</graph></graphml>";
  const std::string deep_line =
      "{\"type\":\"node\",\"id\":\"a\",\"properties\":{\"k\":" + nested("[", "]", 200, "1") +
      "}}\n";
  struct Case {
    const char* procedure;
    std::string document;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"apoc.import.graphml", deep_node,
       "error: runtime error: apoc.import.graphml: XML parse error in 'deep.doc': elements nested "
       "too deeply "
       "(more than 1000 levels) at offset "},
      {"apoc.import.xml", deep_xml,
       "error: runtime error: apoc.import.xml: XML parse error: elements nested too deeply "
       "(more than 1000 levels) at offset "},
      {"apoc.load.xml", deep_xml,
       "error: runtime error: apoc.xml.parse: XML parse error: elements nested too deeply "
       "(more than 1000 levels) at offset "},
      {"apoc.import.json", deep_line,
       "error: runtime error: apoc.import.json: invalid JSON in 'deep.doc': recursion limit "
       "exceeded at line 1 column "},
  };
  for (const Case& c : cases) {
    ImportFiles files;
    core::GraphStore graph;
    files.write("deep.doc", c.document);
    csv::ExternalAccessPolicy policy;
    policy.import_directory = files.dir();
    const csv::ExternalAccessPolicyScope scope(policy);
    const std::string got = run(graph, std::string("CALL ") + c.procedure + "('deep.doc')").records;
    EXPECT_EQ(got.substr(0, std::string_view(c.error).size()), c.error)
        << c.procedure << ": " << got;
    EXPECT_EQ(run(graph, "MATCH (n) RETURN count(n)").records, "[0]") << c.procedure;
  }
}

}  // namespace

namespace {

// The export procedures' own fixture graph, written to a file and read back into an empty store.
constexpr const char* kExportedGraph =
    "CREATE (a:Person:Employee {k: 'a', name: 'Ann, \"A\"', age: 41, score: 1.5, tags: ['x', "
    "'y'], big: 1e20, raw: 0.0 / 0.0, at: date('2020-01-02')}), (b:Person {k: 'b', name: "
    "'Bob <&>'}), (c {k: 'c'}), (a)-[:KNOWS {since: 2001, w: [1.5, 2.0]}]->(b), "
    "(b)-[:LIKES]->(c), (c)-[:LIKES]->(c)";

std::string round_trip(const char* format, const char* extension) {
  ImportFiles files;
  core::GraphStore source;
  EXPECT_EQ(run(source, kExportedGraph).records, "");
  const std::string path = (files.dir() / (std::string("graph.") + extension)).string();
  EXPECT_EQ(run(source, std::string("CALL apoc.export.") + format + ".all('" + path +
                            "', {}) YIELD nodes RETURN nodes")
                .records,
            "[3]");
  core::GraphStore target;
  const auto imported = run(target, std::string("CALL apoc.import.") + format + "('" + path +
                                        "') YIELD nodes, relationships RETURN nodes, "
                                        "relationships");
  EXPECT_EQ(imported.records, "[3, 3]") << format;
  EXPECT_EQ(imported.counters, "nodes_created=3 relationships_created=3") << format;
  return run(target, kNodesQuery).records + "\n" + run(target, kRelationshipsQuery).records;
}

TEST(ImportRoundTrip, JsonLinesKeepLabelsTypesConnectionsAndValues) {
  // The JSON forms turn NaN into null; the date's text reads back as the date; everything
  // else comes back.
  EXPECT_EQ(round_trip("json", "jsonl"),
            "[[\"Person\", \"Employee\"], {age: 41, at: 2020-01-02, big: "
            "100000000000000000000.0, k: \"a\", name: \"Ann, \"A\"\", raw: null, score: 1.5, tags: "
            "[\"x\", \"y\"]}] "
            "[[\"Person\"], {k: \"b\", name: \"Bob <&>\"}] [[], {k: \"c\"}]\n"
            "[\"a\", \"KNOWS\", {since: 2001, w: [1.5, 2.0]}, \"b\"] [\"b\", \"LIKES\", {}, \"c\"] "
            "[\"c\", \"LIKES\", {}, \"c\"]");
}

TEST(ImportRoundTrip, GraphmlKeepsEveryValueAsItsStoredText) {
  // The date is written as its ISO text, which reads back as the date.
  EXPECT_EQ(round_trip("graphml", "graphml"),
            "[[\"Person\", \"Employee\"], {age: \"41\", at: 2020-01-02, big: "
            "\"100000000000000000000.0\", k: \"a\", name: \"Ann, \"A\"\", raw: \"NaN\", "
            "score: \"1.5\", tags: \"[\"x\", \"y\"]\"}] "
            "[[\"Person\"], {k: \"b\", name: \"Bob <&>\"}] [[], {k: \"c\"}]\n"
            "[\"a\", \"KNOWS\", {since: \"2001\", w: \"[1.5, 2.0]\"}, \"b\"] "
            "[\"b\", \"LIKES\", {}, \"c\"] [\"c\", \"LIKES\", {}, \"c\"]");
}

}  // namespace
