// apoc.path.expandConfig and subgraphAll, the weighted searches (dijkstra, aStar, aStarConfig),
// allSimplePaths and cover, through whole statements on small fixtures.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"
#include "cypher/executor/compile_query.h"
#include "cypher/executor/plan_execution.h"
#include "platform/clock.h"
#include "tests/apoc/update_cases.h"

using namespace lumivale;
using namespace lumivale::cypher::testing::apoc_updates;

namespace {

// A directed triangle; a fan whose first relationship goes to f1; a pair joined by two types
// and a self-loop; a chain through a Banned node; a lone node.
const char* const kPathFixture =
    "CREATE (a:N {n: 'A'})-[:T]->(b:N {n: 'B'})-[:T]->(c:N {n: 'C'})-[:T]->(a), "
    "(f:F {n: 'f'})-[:R]->(:F {n: 'f1'}), (f)-[:R]->(:F {n: 'f2'}), "
    "(p:P {n: 'p'})-[:KNOWS]->(q:P {n: 'q'})-[:LIKES]->(p), (q)-[:SELF]->(q), "
    "(x:C {n: 'x'})-[:R]->(m:C:Banned {n: 'm'})-[:R]->(:C {n: 'y'}), (x)-[:R]->(:C {n: 'w'}), "
    "(:L {n: 'z'})";

std::string expand(const char* from, const char* config) {
  return std::string("MATCH (s {n: '") + from + "'}) CALL apoc.path.expandConfig(s" + config +
         ") YIELD path RETURN [x IN nodes(path) | x.n]";
}

std::string subgraph(const char* from, const char* config) {
  return std::string("MATCH (s {n: '") + from + "'}) CALL apoc.path.subgraphAll(s" + config +
         ") YIELD nodes, relationships RETURN [x IN nodes | x.n], [r IN relationships | type(r)]";
}

TEST(ApocConfiguredPaths, LevelsFiltersAndOrder) {
  const std::vector<const char*> fixture = {kPathFixture};
  const std::vector<std::pair<std::string, const char*>> cases = {
      {expand("z", ""), ""},
      {expand("z", ", {minLevel: 0}"), R"([["z"]])"},
      {expand("z", ", {minLevel: -3}"), R"([["z"]])"},
      {expand("A", ", {relationshipFilter: '>'}"), R"([["A", "B"]] [["A", "B", "C"]] [["A", "B", "C", "A"]])"},
      {expand("A", ", {relationshipFilter: '>', minLevel: 0, maxLevel: 0}"), R"([["A"]])"},
      {expand("A", ", {relationshipFilter: '>', maxLevel: -7}"), R"([["A", "B"]] [["A", "B", "C"]] [["A", "B", "C", "A"]])"},
      // A Float level keeps the default; a list filter means any relationship.
      {expand("A", ", {relationshipFilter: '>', minLevel: 2.0, maxLevel: 1}"), R"([["A", "B"]])"},
      {expand("A", ", {relationshipFilter: ['<'], maxLevel: 1}"), R"([["A", "C"]] [["A", "B"]])"},
      // The last neighbour is walked first.
      {expand("f", ", {relationshipFilter: '>', maxLevel: 1}"), R"([["f", "f2"]] [["f", "f1"]])"},
      {expand("x", ", {relationshipFilter: 'R>', labelFilter: '-Banned'}"), R"([["x", "w"]])"},
      {expand("x", ", {relationshipFilter: 'R>', labelFilter: '+Banned', maxLevel: 1}"), R"([["x", "m"]])"},
      {expand("x", ", {labelFilter: 'C|-Banned', relationshipFilter: 'R>'}"), R"([["x", "w"]])"},
      {expand("x", ", null"), R"([["x", "w"]] [["x", "m"]] [["x", "m", "y"]])"},
      // subgraphAll: breadth-first nodes, then every relationship among them, whatever its type.
      {subgraph("A", ", {relationshipFilter: '>'}"), R"([["A", "B", "C"], ["T", "T", "T"]])"},
      {subgraph("A", ", {relationshipFilter: '>', maxLevel: 1}"), R"([["A", "B"], ["T"]])"},
      {subgraph("p", ", {relationshipFilter: 'KNOWS>'}"), R"([["p", "q"], ["KNOWS", "LIKES", "SELF"]])"},
      {subgraph("z", ", {minLevel: 3}"), R"([["z"], []])"},
      {subgraph("x", ", {labelFilter: '-Banned', relationshipFilter: '>'}"), R"([["x", "w"], ["R"]])"},
      // Starts that are not nodes give no rows, and every input row is walked on its own.
      {"UNWIND [null, 1, [1]] AS s CALL apoc.path.expandConfig(s, {minLevel: 0}) YIELD path "
       "RETURN path",
       ""},
      {"UNWIND ['A', 'z'] AS n MATCH (s {n: n}) CALL apoc.path.subgraphAll(s, {maxLevel: 1, "
       "relationshipFilter: '<'}) YIELD nodes RETURN n, size(nodes)",
       R"(["A", 2] ["z", 1])"},
      {"CALL apoc.path.expandConfig()", "error: semantic error: apoc.path.expandConfig is missing argument 1"},
      {"CALL apoc.path.subgraphAll()", "error: semantic error: apoc.path.subgraphAll is missing argument 1"},
      {"UNWIND [1, 0] AS i MATCH (s {n: 'A'}) CALL apoc.path.subgraphAll(s, {maxLevel: 1 / i}) "
       "YIELD nodes RETURN nodes",
       "error: type error: division by zero"},
  };
  for (const auto& [query, expected] : cases) run_case({fixture, query.c_str(), expected});
}

std::string cheapest(const char* call) {
  return std::string("MATCH (s {n: 's'}), (t {n: 't'}) CALL ") + call +
         " YIELD path, weight RETURN [x IN nodes(path) | x.n], weight";
}

TEST(ApocWeightedPaths, CheapestPathsWeightsAndTies) {
  // A and B tie on every route from s to t; s lists its relationship to B first, but A has the
  // smaller id, so A leaves the queue first and reaches t first.
  const std::vector<const char*> ties = {
      "CREATE (:W {n: 's'}), (:W {n: 'A'}), (:W {n: 'B'}), (:W {n: 't'})",
      "MATCH (s {n: 's'}), (a {n: 'A'}), (b {n: 'B'}), (t {n: 't'}) "
      "CREATE (s)-[:E]->(b), (s)-[:E]->(a), (b)-[:E]->(t), (a)-[:E]->(t)"};
  const std::vector<const char*> roads = {
      "CREATE (s:W {n: 's'})-[:ROAD {w: 3}]->(m:W {n: 'm'})-[:ROAD {w: 2.5}]->(t:W {n: 't'}), "
      "(s)-[:ROAD {w: 10, cost: 5}]->(t), (s)-[:RAIL {w: '3', cost: 1}]->(k:W {n: 'k'})-[:RAIL {w: true, "
      "cost: 0.25}]->(t), (t)-[:BACK {w: 0.5}]->(s), (:W {n: 'lone'})"};
  const std::vector<std::tuple<std::vector<const char*>, std::string, const char*>> cases = {
      {ties, cheapest("apoc.algo.dijkstra(s, t, 'E>', 'w')"), R"([["s", "A", "t"], 2.0])"},
      {ties, cheapest("apoc.algo.aStar(s, t, '', 'w', 'lat', 'lon')"), R"([["s", "A", "t"], 2.0])"},
      // Int and Float weights add up; a String or Boolean weight costs 1.0.
      {roads, cheapest("apoc.algo.dijkstra(s, t, 'ROAD>', 'w')"), R"([["s", "m", "t"], 5.5])"},
      {roads, cheapest("apoc.algo.dijkstra(s, t, 'RAIL>|ROAD>', 'w')"), R"([["s", "k", "t"], 2.0])"},
      {roads, cheapest("apoc.algo.aStarConfig(s, t, 'RAIL>|ROAD>', {weight: 'cost'})"), R"([["s", "k", "t"], 1.25])"},
      {roads, cheapest("apoc.algo.aStarConfig(s, t, 'RAIL>|ROAD>', {weight: 'w'})"), R"([["s", "k", "t"], 2.0])"},
      // Another fourth argument than a map names "weight" in aStarConfig; no property costs 1.0.
      {roads, cheapest("apoc.algo.aStarConfig(s, t, 'RAIL>|ROAD>', 'cost')"), R"([["s", "t"], 1.0])"},
      {roads, cheapest("apoc.algo.dijkstra(s, t, 'ROAD>', null)"), R"([["s", "t"], 1.0])"},
      {roads, cheapest("apoc.algo.dijkstra(s, t, 'ROAD>')"), R"([["s", "t"], 1.0])"},
      // Direction: only incoming ROAD reaches nothing; both directions find the BACK shortcut.
      {roads, cheapest("apoc.algo.dijkstra(s, t, '<ROAD', 'w')"), ""},
      {roads, cheapest("apoc.algo.dijkstra(s, t, 42, 'w')"), R"([["s", "t"], 0.5])"},
      {roads, cheapest("apoc.algo.dijkstra(t, s, 'ROAD>', 'w')"), ""},
      {roads, cheapest("apoc.algo.dijkstra(s, s, 'ROAD>', 'w')"), R"([["s"], 0.0])"},
      {roads,
       "MATCH (s {n: 's'}), (t {n: 'lone'}) CALL apoc.algo.dijkstra(s, t, '', 'w') YIELD weight "
       "RETURN weight",
       ""},
      // The path's relationships keep their own direction.
      {roads,
       "MATCH (s {n: 's'}), (t {n: 't'}) CALL apoc.algo.dijkstra(t, s, 'ROAD', 'w') YIELD path "
       "RETURN [r IN relationships(path) | [startNode(r).n, r.w]]",
       R"([[["m", 2.5], ["s", 3]]])"},
      // The negative cycle a-b is relaxed once before t leaves the queue: the predecessors then
      // loop, so there is no cheapest path to give (and the rebuild must not run on for ever).
      {{"CREATE (s:W {n: 's'})-[:E {w: 1}]->(a:W {n: 'a'})-[:E {w: 1}]->(b:W {n: 'b'})-[:E {w: -3}]->(a), "
        "(b)-[:E {w: -10}]->(:W {n: 't'})"},
       cheapest("apoc.algo.dijkstra(s, t, 'E>', 'w')"), ""},
      // Negative weights without a cycle are accepted; the search still ends when t is taken.
      {{"CREATE (s:W {n: 's'})-[:E {w: 5}]->(t:W {n: 't'}), (s)-[:E {w: 2}]->(:W {n: 'm'})-[:E {w: -1}]->(t)"},
       cheapest("apoc.algo.dijkstra(s, t, 'E>', 'w')"), R"([["s", "m", "t"], 1.0])"},
      {{"CREATE (s:W {n: 's'})-[:E {w: 5}]->(t:W {n: 't'}), (s)-[:E {w: 7}]->(:W {n: 'm'})-[:E {w: -4}]->(t)"},
       cheapest("apoc.algo.dijkstra(s, t, 'E>', 'w')"), R"([["s", "t"], 5.0])"},
      // Arguments: not-node values give no rows before the filter is asked for.
      {roads, "CALL apoc.algo.dijkstra(null, 1)", ""},
      {roads, "CALL apoc.algo.dijkstra()", "error: semantic error: apoc.algo.dijkstra is missing argument 1"},
      {roads, "MATCH (s {n: 's'}) CALL apoc.algo.aStar(s) YIELD weight RETURN weight",
       "error: semantic error: apoc.algo.aStar is missing argument 2"},
      {roads, "MATCH (s {n: 's'}), (t {n: 't'}) CALL apoc.algo.aStarConfig(s, t) YIELD weight RETURN weight",
       "error: semantic error: apoc.algo.aStarConfig is missing argument 3"},
      {roads, "MATCH (s {n: 's'}), (t {n: 't'}) CALL apoc.algo.dijkstra(s, t, 1 / 0) YIELD weight RETURN weight",
       "error: type error: division by zero"},
  };
  for (const auto& [setup, query, expected] : cases) run_case({setup, query.c_str(), expected});
}

// A reachable negative cycle never settles: the statement's deadline ends the call with the
// time-out error instead of any path. The same deadline leaves an ordinary search alone.
TEST(ApocWeightedPaths, NegativeCycleEndsAtTheDeadline) {
  core::GraphStore graph;
  run(graph, "CREATE (s:Z {n: 's'})-[:E {w: -1}]->(:Z)-[:E {w: -1}]->(s), (:Z {n: 't'}), "
             "(s)-[:F {w: 4}]->(:Z {n: 'u'})");
  const auto run_with_deadline = [&](const char* text) {
    cypher::eval::QueryContext context;
    context.deadline_ns = platform::monotonic_ns() + 200'000'000;
    cypher::eval::QueryContextGuard guard(context);
    try {
      cypher::executor::CompiledQuery compiled = cypher::executor::compile_query(text, graph);
      cypher::executor::run_plan(compiled.plan, graph);
      return std::string("ok");
    } catch (const cypher::CypherError& e) {
      return std::string(e.what());
    }
  };
  EXPECT_EQ(run_with_deadline("MATCH (s {n: 's'}), (t {n: 't'}) CALL apoc.algo.dijkstra(s, t, "
                              "'', 'w') YIELD weight RETURN weight"),
            "runtime error: query timed out (exceeded LUMIVALE_QUERY_TIMEOUT)");
  EXPECT_EQ(run_with_deadline("MATCH (s {n: 's'}), (t {n: 'u'}) CALL apoc.algo.dijkstra(s, t, "
                              "'F>', 'w') YIELD weight RETURN weight"),
            "ok");
}

std::string simple(const char* from, const char* to, const char* rest) {
  return std::string("MATCH (a {n: '") + from + "'}), (b {n: '" + to +
         "'}) CALL apoc.algo.allSimplePaths(a, b" + rest + ") YIELD path RETURN [x IN nodes(path) | x.n]";
}

TEST(ApocSimplePaths, SimplePathsAndCover) {
  const std::vector<const char*> fixture = {
      "CREATE (a:G {n: 'A'})-[:X]->(b:G {n: 'B'})-[:X]->(c:G {n: 'C'}), (a)-[:X]->(c), "
      "(c)-[:X]->(b), (c)-[:KNOWS]->(d:G {n: 'D'}), (a)-[:LOOP]->(a), (b)-[:X]->(a), "
      "(a)-[:X]->(:G {n: 'out'})"};
  const std::string cover = " YIELD rel RETURN [startNode(rel).n, type(rel), endNode(rel).n]";
  const std::vector<std::pair<std::string, const char*>> cases = {
      // The relationship listed last for A is walked first; A-C-B-C repeats C.
      {simple("A", "C", ", 'X>', 5"), R"([["A", "C"]] [["A", "B", "C"]])"},
      {simple("A", "C", ", 'X>'"), R"([["A", "C"]] [["A", "B", "C"]])"},
      {simple("A", "C", ", 'X>', 3.5"), R"([["A", "C"]] [["A", "B", "C"]])"},
      {simple("A", "C", ", 'X>', 2"), R"([["A", "C"]])"},
      {simple("A", "C", ", 'X>', 1"), ""},
      {simple("A", "C", ", 'X>', -4"), ""},
      {simple("A", "A", ", '', 5"), ""},
      // Without a direction a path may run against the relationships.
      {simple("D", "A", ", 'KNOWS|X', 3"), R"([["D", "C", "A"]])"},
      // B and C, and A and B, are joined both ways: four routes D-C-B-A over different relationships.
      {simple("D", "A", ", 'KNOWS|X', 4"),
       R"([["D", "C", "A"]] [["D", "C", "B", "A"]] [["D", "C", "B", "A"]] [["D", "C", "B", "A"]] [["D", "C", "B", "A"]])"},
      {simple("D", "A", ", 'KNOWS>|X>', 4"), ""},
      {"CALL apoc.algo.allSimplePaths(null, 1)", ""},
      {"CALL apoc.algo.allSimplePaths(1)", "error: semantic error: apoc.algo.allSimplePaths is missing argument 2"},
      {"MATCH (a {n: 'A'}) CALL apoc.algo.allSimplePaths(a, a) YIELD path RETURN path",
       "error: semantic error: apoc.algo.allSimplePaths is missing argument 3"},
      // cover: per listed node in order, its outgoing relationships into the set.
      {"MATCH (a {n: 'A'}), (b {n: 'B'}) CALL apoc.algo.cover([a, b])" + cover,
       R"([["A", "X", "B"]] [["A", "LOOP", "A"]] [["B", "X", "A"]])"},
      {"MATCH (a {n: 'A'}) CALL apoc.algo.cover(a)" + cover, R"([["A", "LOOP", "A"]])"},
      {"MATCH (a {n: 'A'}), (b {n: 'B'}) CALL apoc.algo.cover([b, 7, a, b])" + cover,
       R"([["B", "X", "A"]] [["A", "X", "B"]] [["A", "LOOP", "A"]] [["B", "X", "A"]])"},
      {"CALL apoc.algo.cover([1, 2])", ""},
      {"CALL apoc.algo.cover(null)", ""},
      {"CALL apoc.algo.cover()", "error: semantic error: apoc.algo.cover is missing argument 1"},
  };
  for (const auto& [query, expected] : cases) run_case({fixture, query.c_str(), expected});
}

}  // namespace
