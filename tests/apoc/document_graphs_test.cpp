// JSON documents as virtual graphs, and the check for their id and type fields: one table of
// documents run through both procedures.
#include <gtest/gtest.h>

#include <string>

#include "tests/apoc/update_cases.h"

using namespace lumivale::cypher::testing::apoc_updates;

namespace {

std::string run_query_records(const std::string& query) {
  lumivale::core::GraphStore graph;
  return run(graph, query).records;
}

struct Document {
  const char* text;       // a Cypher expression: JSON text or a value
  const char* graph;      // labels and names of the nodes in list order, then the relationships
  const char* validated;  // the missing lists, row by row
};

// Nodes as [labels, name], relationships as [type, start's name, end's name].
const std::string kShowGraph =
    " YIELD graph RETURN graph.name, graph.properties, "
    "[n IN graph.nodes | [labels(n), n.name]], "
    "[r IN graph.relationships | [type(r), [n IN graph.nodes WHERE id(n) = id(startNode(r))][0].name, "
    "[n IN graph.nodes WHERE id(n) = id(endNode(r))][0].name]]";

TEST(ApocDocuments, OneTableThroughBothProcedures) {
  const Document documents[] = {
      // Nested maps: the child first in the node list, the relationship typed by the key.
      {R"('{"type": "Person", "name": "Ann", "friend": {"type": "Person", "name": "Bob"}}')",
       R"(["Graph", {}, [[["Person"], "Bob"], [["Person"], "Ann"]], [["FRIEND", "Ann", "Bob"]]])",
       R"-([{message: "The object needs the following field(s)", missing: ["id"]}] )-"
       R"-([{message: "The object needs the following field(s)", missing: ["id"]}])-"},
      // A list of maps and scalars under a key: the maps become children, the rest is dropped.
      {R"('{"id": 1, "type": "Box", "name": "box", "items": [{"id": 2, "type": "I", "name": "i1"}, 5, {"id": 3, "type": "I", "name": "i2"}]}')",
       R"(["Graph", {}, [[["I"], "i1"], [["I"], "i2"], [["Box"], "box"]], )"
       R"([["ITEMS", "box", "i1"], ["ITEMS", "box", "i2"]]])",
       ""},
      // A top-level array: unconnected roots in array order, each after its own children.
      {R"('[{"name": "r1", "sub": {"name": "s1"}}, {"name": "r2"}, 7]')",
       R"(["Graph", {}, [[["Node"], "s1"], [["Node"], "r1"], [["Node"], "r2"]], )"
       R"([["SUB", "r1", "s1"]]])",
       R"-([{message: "The object needs the following field(s)", missing: ["id", "type"]}] )-"
       R"-([{message: "The object needs the following field(s)", missing: ["id", "type"]}] )-"
       R"-([{message: "The object needs the following field(s)", missing: ["id", "type"]}])-"},
      // A value instead of text; a key with full Unicode upper-casing.
      {"{id: 1, type: 'T', name: 'm', `straße`: {id: 2, type: 'T', name: 'k'}}",
       R"(["Graph", {}, [[["T"], "k"], [["T"], "m"]], [["STRASSE", "m", "k"]]])", ""},
      // No map at all: an empty graph and nothing to report.
      {"42", R"(["Graph", {}, [], []])", ""},
      {"'[1, 2]'", R"(["Graph", {}, [], []])", ""},
  };
  for (const Document& d : documents) {
    const std::string from = "CALL apoc.graph.fromDocument(" + std::string(d.text) + ")" + kShowGraph;
    EXPECT_EQ(run_query_records(from), d.graph) << d.text;
    const std::string check = "CALL apoc.graph.validateDocument(" + std::string(d.text) +
                              ") YIELD row RETURN row";
    EXPECT_EQ(run_query_records(check), d.validated) << d.text;
  }
}

TEST(ApocDocuments, PropertiesAndLabels) {
  run_cases({
      // The "type" String labels the node and stays a property; a list without maps is a
      // property; a child key is not.
      {{},
       "CALL apoc.graph.fromDocument('{\"type\": \"P\", \"tags\": [1, 2], \"c\": {\"x\": null}}') "
       "YIELD graph WITH graph.nodes[1] AS n RETURN labels(n), keys(n), n.tags, n.type",
       R"([["P"], ["tags", "type"], [1, 2], "P"])"},
      // A type that is not a String gives "Node" and is kept.
      {{}, "CALL apoc.graph.fromDocument({type: 5}) YIELD graph "
           "RETURN labels(graph.nodes[0]), graph.nodes[0].type",
       R"([["Node"], 5])"},
      // Graph values cannot be stored: left out.
      {{"CREATE (:S)"},
       "MATCH (s:S) CALL apoc.graph.fromDocument({name: 'n', s: [s], p: s}) YIELD graph "
       "RETURN keys(graph.nodes[0])",
       R"([["name"]])"},
      // Ids: the parent before its child, the relationship after the child, virtual range.
      {{},
       "CALL apoc.graph.fromDocument('{\"a\": {\"b\": 1}}') YIELD graph "
       "WITH graph.nodes[1] AS parent, graph.nodes[0] AS child, graph.relationships[0] AS r "
       "RETURN id(child) - id(parent), id(r) - id(parent), id(parent) >= 4611686018427387904",
       "[1, 2, true]"},
      // Two calls never share ids.
      {{},
       "UNWIND [1, 2] AS i CALL apoc.graph.fromDocument({}) YIELD graph "
       "WITH collect(id(graph.nodes[0])) AS ids RETURN ids[1] > ids[0]",
       "[true]"},
      // Nothing is stored.
      {{}, "CALL apoc.graph.fromDocument('{\"a\": {}}') YIELD graph RETURN size(graph.nodes)",
       "[2]", "", "MATCH (n) RETURN count(n)", "[0]"},
  });
}

// JSON text and the value it reads as give the same nodes, property by property.
TEST(ApocDocuments, TextAndValueGiveTheSameGraph) {
  const std::string text =
      R"('{"type": "A", "big": 18446744073709551615, "neg": -3, "f": 1.5, "n": null, "t": true, )"
      R"("s": "x", "l": [1, [2, "y"], null], "deep": [[{"x": 1.0, "y": 2.0, "srid": 7203}]], )"
      R"("kids": [{"k": 1}, 2], "one": {"v": [true]}}')";
  const std::string show =
      ") YIELD graph RETURN [n IN graph.nodes | [labels(n), properties(n)]], "
      "[r IN graph.relationships | type(r)]";
  const std::string from_text = run_query_records("CALL apoc.graph.fromDocument(" + text + show);
  EXPECT_EQ(from_text, run_query_records("CALL apoc.graph.fromDocument(apoc.convert.fromJsonMap(" +
                                         text + ")" + show));
  EXPECT_NE(from_text.find("big: 18446744073709551616.0"), std::string::npos) << from_text;
  EXPECT_NE(from_text.find(R"(["KIDS", "ONE"])"), std::string::npos) << from_text;
}

TEST(ApocDocuments, Errors) {
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  run_cases({
      {{}, "CALL apoc.graph.fromDocument('{') YIELD graph RETURN graph",
       "error: semantic error: invalid JSON: EOF while parsing an object at line 1 column 1"},
      {{}, "CALL apoc.graph.validateDocument('{\"a\": }') YIELD row RETURN row",
       "error: semantic error: invalid JSON: expected value at line 1 column 7"},
      {{}, "CALL apoc.graph.fromDocument() YIELD graph RETURN graph",
       "error: semantic error: apoc.graph.fromDocument is missing argument 1"},
      {{}, "CALL apoc.graph.validateDocument() YIELD row RETURN row",
       "error: semantic error: apoc.graph.validateDocument is missing argument 1"},
      {{}, "CALL apoc.graph.fromDocument(1 / 0) YIELD graph RETURN graph",
       "error: type error: division by zero"},
  });
  EXPECT_EQ(run_query_records("CALL apoc.graph.fromDocument('" + deep + "') YIELD graph RETURN 1"),
            "error: semantic error: invalid JSON: recursion limit exceeded at line 1 column 128");
}

}  // namespace
