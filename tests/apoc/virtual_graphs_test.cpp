// The virtual-graph constructors: nodes and relationships from values, from the database and from
// a nested read statement, packaged with a name and properties; nothing stored, nothing
// de-duplicated.
#include <gtest/gtest.h>

#include "tests/apoc/update_cases.h"

using namespace lumivale::cypher::testing::apoc_updates;

namespace {

const std::vector<const char*> kPair = {"CREATE (:Q {i: 1})-[:R {w: 5}]->(:Q {i: 2})"};

// Each graph shown as its name, its nodes' i, its relationships' types and its properties.
#define SHOW " RETURN graph.name, [n IN graph.nodes | n.i], [r IN graph.relationships | type(r)], " \
             "graph.properties"

TEST(ApocVirtualGraphs, Sources) {
  run_cases({
      // from: lists of lists and paths are walked, maps are not.
      {kPair,
       "MATCH (a:Q {i: 1})-[r]->(b) CALL apoc.graph.from([[a], [b, [r]]], 'g', {k: 1}) "
       "YIELD graph" SHOW,
       R"(["g", [1, 2], ["R"], {k: 1}])"},
      {kPair, "MATCH (a:Q {i: 1}) CALL apoc.graph.from({x: a}) YIELD graph" SHOW,
       R"(["graph", [], [], {}])"},
      {kPair, "MATCH p = ()-->() CALL apoc.graph.from(p, 'p') YIELD graph" SHOW,
       R"(["p", [1, 2], ["R"], {}])"},
      // fromData: the lists as given, nothing checked; a non-list is empty.
      {kPair,
       "MATCH (a:Q {i: 1})-[r]->(b) CALL apoc.graph.fromData([b, 7, b], [r], 'd', [1]) "
       "YIELD graph RETURN size(graph.nodes), graph.nodes[1], size(graph.relationships), "
       "graph.name, graph.properties",
       R"([3, 7, 1, "d", {}])"},
      {kPair, "MATCH ()-[r]->() CALL apoc.graph.fromData(null, [r]) YIELD graph" SHOW,
       R"(["graph", [], ["R"], {}])"},
      // fromPath / fromPaths: the nodes of every path in turn, shared nodes repeated.
      {kPair, "CALL apoc.graph.fromPath(42, 'n') YIELD graph" SHOW, R"(["n", [], [], {}])"},
      {kPair,
       "MATCH p = (:Q {i: 1})-->() MATCH q = (:Q {i: 2})<--() "
       "CALL apoc.graph.fromPaths([p, 'x', q], 42, {a: [1]}) YIELD graph" SHOW,
       R"(["graph", [1, 2, 2, 1], ["R", "R"], {a: [1]}])"},
      {kPair, "MATCH p = ()-->() CALL apoc.graph.fromPaths(p) YIELD graph" SHOW,
       R"(["graph", [], [], {}])"},
      // fromCypher: every value of every row, parameters passed; not a String: no row.
      {kPair,
       "CALL apoc.graph.fromCypher('MATCH (a:Q)-[r]->(b) WHERE a.i = $i RETURN a, [r, b] AS rb', "
       "{i: 1}, 'c', {z: true}) YIELD graph" SHOW,
       R"(["c", [1, 2], ["R"], {z: true}])"},
      {kPair, "CALL apoc.graph.fromCypher('MATCH (a:Q) RETURN a', 5) YIELD graph" SHOW,
       R"(["graph", [1, 2], [], {}])"},
      {kPair, "CALL apoc.graph.fromCypher(12) YIELD graph RETURN graph", ""},
      // One graph per input row.
      {kPair, "UNWIND ['x', 'y'] AS g CALL apoc.graph.fromDB(g) YIELD graph RETURN graph.name",
       R"(["x"] ["y"])"},
  });
}

TEST(ApocVirtualGraphs, Errors) {
  run_cases({
      {kPair, "CALL apoc.graph.fromData([]) YIELD graph RETURN graph",
       "error: semantic error: apoc.graph.fromData is missing argument 2"},
      {kPair, "CALL apoc.graph.fromPath() YIELD graph RETURN graph",
       "error: semantic error: apoc.graph.fromPath is missing argument 1"},
      {kPair, "CALL apoc.graph.fromCypher() YIELD graph RETURN graph",
       "error: semantic error: apoc.graph.fromCypher is missing argument 1"},
      {kPair, "CALL apoc.graph.fromCypher('MATCH (n) RETURN n.i / 0 AS x') YIELD graph RETURN 1",
       "error: type error: division by zero"},
      {kPair, "CALL apoc.graph.fromCypher('CREATE (:W) RETURN 1 AS x', {}) YIELD graph RETURN 1",
       "error: semantic error: apoc.graph.fromCypher may not run a statement that writes", "",
       "MATCH (w:W) RETURN count(w)", "[0]"},
      // A name or properties argument that fails ends the call.
      {kPair, "CALL apoc.graph.fromDB(1 / 0) YIELD graph RETURN graph",
       "error: type error: division by zero"},
      {kPair, "CALL apoc.graph.from([], 'g', 1 / 0) YIELD graph RETURN graph",
       "error: type error: division by zero"},
  });
}

TEST(ApocVirtualGraphs, DatabaseTakesTheFirstTenThousand) {
  // 15,000 nodes; 12,000 relationships of R and 3 of S: 10,000 nodes, 10,000 R and 3 S.
  run_cases({
      {{"UNWIND range(1, 6000) AS i CREATE (:X)-[:R]->(:X), (:X)-[:R]->(:X)",
        "MATCH (x:X) WITH x LIMIT 3 CREATE (x)-[:S]->(:Y)"},
       "CALL apoc.graph.fromDB('db', {}) YIELD graph "
       "RETURN size(graph.nodes), size(graph.relationships), "
       "size([r IN graph.relationships WHERE type(r) = 'S'])",
       "[10000, 10003, 3]"},
      // References materialise into the stored values.
      {kPair,
       "CALL apoc.graph.fromDB() YIELD graph "
       "RETURN graph.name, [n IN graph.nodes | n.i], [r IN graph.relationships | r.w]",
       R"(["graph", [1, 2], [5]])"},
  });
}

TEST(ApocVirtualGraphs, EndsOfVirtualRelationshipsAreTheVirtualNodes) {
  run_cases({
      {{},
       "CALL apoc.create.virtualPath(['A'], {x: 1}, 'R', {}, ['B'], {y: 2}) YIELD rel "
       "RETURN startNode(rel).x, endNode(rel).y, labels(endNode(rel))",
       R"([1, 2, ["B"]])"},
      {{},
       "CALL apoc.create.vNode(['A'], {x: 1}) YIELD node AS a "
       "CALL apoc.create.vNode(['B'], {x: 2}) YIELD node AS b "
       "CALL apoc.create.vRelationship(b, 'R', {}, a) YIELD rel "
       "RETURN startNode(rel).x, endNode(rel).x, startNode(rel) = b",
       "[2, 1, true]"},
      {{"CREATE (:C {city: 'x'})-[:K]->(:C {city: 'y'})"},
       "CALL apoc.nodes.group(['C'], ['city']) YIELD relationship WITH relationship "
       "WHERE relationship IS NOT NULL "
       "RETURN startNode(relationship).city, endNode(relationship).city",
       R"(["x", "y"])"},
      {kPair,
       "MATCH (a:Q {i: 1})-->(b) CALL apoc.nodes.collapse([a]) YIELD rel "
       "RETURN labels(startNode(rel)), endNode(rel).i",
       R"([["Collapsed"], 2])"},
      // A virtual relationship between stored nodes still ends at them.
      {kPair,
       "MATCH (a:Q {i: 1}), (b:Q {i: 2}) CALL apoc.create.vRelationship(b, 'V', {}, a) "
       "YIELD rel RETURN startNode(rel).i, endNode(rel).i",
       "[2, 1]"},
  });
}

}  // namespace
