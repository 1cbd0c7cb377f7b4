// The schema descriptions of the apoc.* tail: metadata rows, the type-properties rows, the schema
// map, the meta-graph, the index listings and the distinct values, all on one fixture with two
// label sets of A, a relationship type named like the constrained label A, composite indexes on
// both sides, and one constraint of each kind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/apoc/update_cases.h"

using namespace lumivale::cypher::testing::apoc_updates;

namespace {

const std::vector<const char*> kSchemaFixture = {
    "CREATE (:A {x: 1, k: 'a'}), (:A:B {x: 's', k: 'b', tags: ['t']}), (:B {only: true}), "
    "(:A {k: 'c'})-[:R {w: 1, since: 2}]->(:C {c: 1.5}), "
    "(:C {c: 2.0})-[:A {x: 2, k: 'r'}]->(:C {c: 3.0}), ({x: 5})",
    "CREATE CONSTRAINT u FOR (n:A) REQUIRE n.x IS UNIQUE",
    "CREATE CONSTRAINT k FOR (n:A) REQUIRE n.k IS NODE KEY",
    "CREATE CONSTRAINT e FOR (n:C) REQUIRE n.c IS NOT NULL",
    "CREATE CONSTRAINT t FOR (n:C) REQUIRE n.c IS :: FLOAT",
    "CREATE CONSTRAINT re FOR ()-[r:R]-() REQUIRE r.w IS UNIQUE",
    "CREATE INDEX ci FOR (n:B) ON (n.x, n.only)",
    "CREATE INDEX bo FOR (n:B) ON (n.only)",
    "CREATE INDEX ri FOR ()-[r:R]-() ON (r.since)",
    "CREATE INDEX rc FOR ()-[r:A]-() ON (r.x, r.k)",
};

const char* const kMetaColumns =
    " YIELD label, property, count, unique, index, existence, type, array, elementType "
    "RETURN label, property, count, unique, index, existence, type, array, elementType";

// Label set {A} first, then {A, B} under its smallest label; the unlabelled node gives nothing.
// The type A takes none of the label A's flags, and the composite indexes flag nothing.
const char* const kMetaRows =
    R"(["A", "k", 0, true, true, true, "String", false, "node"] )"
    R"(["A", "x", 0, true, true, false, "Long", false, "node"] )"
    R"(["A", "k", 0, true, true, true, "String", false, "node"] )"
    R"(["A", "tags", 0, false, false, false, "StringArray", true, "node"] )"
    R"(["A", "x", 0, true, true, false, "String", false, "node"] )"
    R"(["B", "only", 0, false, true, false, "Boolean", false, "node"] )"
    R"(["C", "c", 0, false, false, true, "Double", false, "node"] )"
    R"(["A", "k", 0, false, false, false, "String", false, "relationship"] )"
    R"(["A", "x", 0, false, false, false, "Long", false, "relationship"] )"
    R"(["R", "since", 0, false, true, false, "Long", false, "relationship"] )"
    R"(["R", "w", 0, true, true, false, "Long", false, "relationship"])";

TEST(ApocMetadata, RowsMapsGraphsAndListings) {
  const std::string meta = std::string("CALL apoc.meta.data()") + kMetaColumns;
  const std::string meta_of = std::string("CALL apoc.meta.data.of('MATCH (n) RETURN n', 1 / 0)") +
                              kMetaColumns;
  const std::string meta_config = std::string("CALL apoc.meta.data({sample: 1})") + kMetaColumns;
  const std::vector<std::pair<std::string, const char*>> cases = {
      {meta, kMetaRows},
      // Arguments are never evaluated, so one that would fail does not.
      {meta_of, kMetaRows},
      {meta_config, kMetaRows},
      {"UNWIND [1, 2, 3] AS i CALL apoc.meta.data() YIELD label RETURN i, count(*)",
       "[1, 11] [2, 11] [3, 11]"},
      {"CALL apoc.meta.nodeTypeProperties() YIELD nodeType, propertyName, propertyTypes, mandatory "
       "RETURN nodeType, propertyName, propertyTypes, mandatory",
       R"([":`A`", "k", ["String"], true] [":`A`", "x", ["Long"], false] [":`A`:`B`", "k", ["String"], true] )"
       R"([":`A`:`B`", "tags", ["StringArray"], true] [":`A`:`B`", "x", ["String"], true] )"
       R"([":`B`", "only", ["Boolean"], true] [":`C`", "c", ["Double"], true])"},
      {"CALL apoc.meta.reltypeproperties(1 / 0) YIELD relType, propertyName RETURN relType, "
       "propertyName",
       R"([":`A`", "k"] [":`A`", "x"] [":`R`", "since"] [":`R`", "w"])"},
      // One entry per name: the label A's "node" stays, the type A's properties replace its own.
      {"CALL apoc.meta.schema() YIELD value RETURN value.A.type, value.A.properties.x, "
       "value.A.properties.tags.type, value.C.properties.c, value.R",
       R"(["node", {existence: false, indexed: false, type: "Long", unique: false}, "StringArray", )"
       R"({existence: true, indexed: false, type: "Double", unique: false}, {properties: {since: )"
       R"({existence: false, indexed: true, type: "Long", unique: false}, w: {existence: false, )"
       R"(indexed: true, type: "Long", unique: true}}, type: "relationship"}])"},
      {"UNWIND [1, 2] AS i CALL apoc.meta.schema({labels: ['A']}) YIELD value RETURN i, keys(value)",
       R"([1, ["A", "B", "C", "R"]] [2, ["A", "B", "C", "R"]])"},
      // Label nodes by position; combinations in byte order, ids by position.
      {"CALL apoc.meta.graph() YIELD nodes, relationships RETURN [n IN nodes | [id(n), n.name]], "
       "[r IN relationships | [id(r), id(startNode(r)), type(r), id(endNode(r))]]",
       R"([[[0, "A"], [1, "B"], [2, "C"]], [[0, 0, "R", 2], [1, 2, "A", 2]]])"},
      {"UNWIND [1, 2] AS i CALL apoc.meta.subGraph({labels: ['B']}) YIELD nodes, relationships "
       "RETURN i, size(nodes), size(relationships)",
       "[1, 3, 2] [2, 3, 2]"},
      {"CALL apoc.meta.graphSample() YIELD relationships RETURN size(relationships)", "[2]"},
      // Registry order; constraint-backing indexes are listed; composite keys split again.
      {"CALL apoc.schema.nodes() YIELD name, label, type, properties, status RETURN name, label, "
       "type, properties, status",
       R"(["__constraint_k", "A", "RANGE", ["k"], "ONLINE"] ["__constraint_u", "A", "RANGE", ["x"], "ONLINE"] )"
       R"(["bo", "B", "RANGE", ["only"], "ONLINE"] ["ci", "B", "RANGE", ["x", "only"], "ONLINE"])"},
      {"CALL apoc.schema.relationships({}) YIELD name, label, properties RETURN name, label, properties",
       R"(["rc", "A", ["x", "k"]] ["ri", "R", ["since"]] ["__constraint_re", "R", ["w"]])"},
      // Distinct values by the bytes of their texts; a named label without nodes still answers.
      {"CALL apoc.schema.properties.distinct('A', 'x') YIELD value RETURN value", R"([[1, "s"]])"},
      {"CALL apoc.schema.properties.distinct('Nope', 'x') YIELD value RETURN value", "[[]]"},
      {"CALL apoc.schema.properties.distinct(null, 'k') YIELD value RETURN value",
       R"([["a", "b", "c"]] [["b"]] [[]])"},
      {"CALL apoc.schema.properties.distinct('A') YIELD value RETURN value", "[[]]"},
      {"CALL apoc.schema.properties.distinctCount('', 'x') YIELD label, key, value, count RETURN "
       "label, key, value, count",
       R"(["A", "x", 1, 1] ["A", "x", "s", 1] ["B", "x", "s", 1])"},
      {"UNWIND ['B', 'C'] AS l CALL apoc.schema.properties.distinctCount(l, 'c') YIELD label, "
       "value, count RETURN label, value, count",
       R"(["C", 1.5, 1] ["C", 2.0, 1] ["C", 3.0, 1])"},
      {"CALL apoc.schema.properties.distinct(1 / 0, 'x') YIELD value RETURN value",
       "error: type error: division by zero"},
  };
  for (const auto& [query, expected] : cases) run_case({kSchemaFixture, query.c_str(), expected});
}

TEST(ApocMetadata, EmptyGraphAndSharedTexts) {
  const std::vector<std::pair<std::vector<const char*>, const char*>> cases = {
      {{}, "CALL apoc.meta.data()"},
      {{}, "CALL apoc.meta.nodeTypeProperties()"},
      {{}, "CALL apoc.schema.nodes()"},
      {{}, "CALL apoc.schema.properties.distinctCount()"},
      {{"CREATE (:L), (:M)-[:T]->(:M)"}, "CALL apoc.meta.data()"},
  };
  for (const auto& [setup, query] : cases) run_case({setup, query, ""});
  run_cases({
      {{}, "CALL apoc.meta.schema() YIELD value RETURN value", "[{}]"},
      {{}, "CALL apoc.meta.graph() YIELD nodes, relationships RETURN nodes, relationships",
       "[[], []]"},
      // 1 and "1" share the text "1": the first value read stays, both are counted; 10 sorts
      // before 9.
      {{"CREATE (:V {p: 1}), (:V {p: '1'}), (:V {p: 10}), (:V {p: 9}), (:V)"},
       "CALL apoc.schema.properties.distinctCount('V', 'p') YIELD value, count RETURN value, count",
       R"([1, 2] [10, 1] [9, 1])"},
      // Both labels of a start node pair with the end's (labels P, Q, R at 0, 1, 2); unlabelled
      // ends give no combination.
      {{"CREATE (:P:Q {n: 1})-[:T]->(:R), ()-[:T]->(:R)"},
       "CALL apoc.meta.graph() YIELD relationships RETURN [r IN relationships | "
       "[id(startNode(r)), type(r), id(endNode(r))]]",
       R"([[[0, "T", 2], [1, "T", 2]]])"},
  });
}

}  // namespace
