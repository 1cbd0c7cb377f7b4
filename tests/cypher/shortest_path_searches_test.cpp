// Shortest-path searches over small graphs whose answers are worked out by hand: one shortest
// path, all of them, the k shortest, the trails of the k shortest lengths, minimum lengths above
// the true distance, relationship conditions inside every search, least-weight paths, and a search
// whose answer is too large to finish before the deadline.
#include <gtest/gtest.h>

#include <string>

#include "cypher/operators/weighted_shortest_path.h"
#include "statement_run_util.h"

namespace lumivale::cypher {
namespace {

// 1 -> 2 -> 4 and 1 -> 3 -> 4 (every :R), 2 -> 3, 4 -> 5, a self-loop on 1 and 1 -[:S]-> 5; the
// weights make 1 -> 3 -> 4 the lightest route to 4.
void build_routes(core::GraphStore& graph) {
  testing::run_statement(graph,
                         "CREATE (n1:N {n: 1}), (n2:N {n: 2}), (n3:N {n: 3}), (n4:N {n: 4}), "
                         "(n5:N {n: 5}), (n1)-[:R {w: 5}]->(n2), (n1)-[:R {w: 1}]->(n3), "
                         "(n1)-[:R {w: 1}]->(n1), (n2)-[:R {w: 1}]->(n4), (n2)-[:R {w: 1}]->(n3), "
                         "(n3)-[:R {w: 1}]->(n4), (n4)-[:R {w: 0}]->(n5), (n1)-[:S {w: 1}]->(n5)");
}

struct Case {
  const char* pattern;  // matched between a (n = 1) and b (n = 4) unless it says otherwise
  const char* rows;     // the node numbers of each path, in output order
};

void expect_paths(core::GraphStore& graph, const Case* begin, const Case* end,
                  const char* endpoints = "(a:N {n: 1}), (b:N {n: 4})") {
  for (const Case* c = begin; c != end; ++c) {
    const std::string query = std::string("MATCH ") + endpoints + " MATCH p = " + c->pattern +
                              " RETURN [x IN nodes(p) | x.n]";
    EXPECT_EQ(testing::run_statement(graph, query), c->rows) << c->pattern;
  }
}

TEST(ShortestPathSearches, KindsLengthsAndOrder) {
  core::GraphStore graph;
  build_routes(graph);
  const Case cases[] = {
      // Met from both ends: the first route that meets.
      {"shortestPath((a)-[:R*]->(b))", "([1, 2, 4];)"},
      // Both routes of the least length, in the order the end node's predecessors were found.
      {"allShortestPaths((a)-[:R*]->(b))", "([1, 2, 4];)([1, 3, 4];)"},
      {"allShortestPaths((a)-[:R*..1]->(b))", ""},
      {"shortestPath((a)-[:R*0..]->(a))", "([1];)"},
      {"shortestPath((a)-[:R*]->(a))", ""},
      // A minimum above the true distance: the shortest trails that long, nodes may repeat.
      {"shortestPath((a)-[:R*3..]->(b))", "([1, 2, 3, 4];)"},
      {"allShortestPaths((a)-[:R*3..]->(b))", "([1, 2, 3, 4];)([1, 1, 2, 4];)([1, 1, 3, 4];)"},
      {"SHORTEST 4 (a)-[:R]->{3,}(b)",
       "([1, 2, 3, 4];)([1, 1, 2, 4];)([1, 1, 3, 4];)([1, 1, 2, 3, "
       "4];)"},
      {"shortestPath((a)-[:R*5..]->(b))", ""},
      // The k shortest loopless paths, shortest first; fewer when no more exist.
      {"SHORTEST 2 (a)-[:R]->+(b)", "([1, 2, 4];)([1, 3, 4];)"},
      {"SHORTEST 9 (a)-[:R]->+(b)", "([1, 2, 4];)([1, 3, 4];)([1, 2, 3, 4];)"},
      {"SHORTEST 1 (a)-[:R]->*(a)", "([1];)"},
      // Trails grouped by length: every trail of the two shortest lengths.
      {"SHORTEST 2 GROUPS (a)-[:R]->+(b)",
       "([1, 2, 4];)([1, 3, 4];)([1, 2, 3, 4];)([1, 1, 2, 4];)([1, 1, 3, 4];)"},
      {"SHORTEST 1 GROUPS (a)-[:R]->+(a)", "([1, 1];)"},
      // Either way round: the nodes follow the travel, the relationships keep their direction.
      {"shortestPath((b)-[*]-(a))", "([4, 2, 1];)"},
      // Unknown types admit nothing.
      {"shortestPath((a)-[:NOPE*]->(b))", ""},
      {"SHORTEST 1 GROUPS (a)-[:NOPE|R]->+(b)", "([1, 2, 4];)([1, 3, 4];)"},
  };
  expect_paths(graph, std::begin(cases), std::end(cases));
  EXPECT_EQ(testing::run_statement(graph,
                                   "MATCH (a:N {n: 5}), (b:N {n: 1}) MATCH p = "
                                   "shortestPath((a)-[*]-(b)) RETURN [r IN relationships(p) | "
                                   "[startNode(r).n, endNode(r).n]]"),
            "([[1, 5]];)");
  // A null end node gives no row.
  EXPECT_EQ(testing::run_statement(graph,
                                   "MATCH (a:N {n: 1}) OPTIONAL MATCH (b:Nope) WITH a, b MATCH p = "
                                   "shortestPath((a)-[*]->(b)) RETURN p"),
            "");
}

TEST(ShortestPathSearches, RelationshipConditionsSteerEverySearch) {
  core::GraphStore graph;
  build_routes(graph);
  // 1 -> 2 weighs 5: the conditions below forbid it, so every route to 4 leaves through 3.
  const Case cases[] = {
      {"shortestPath((a)-[r:R* WHERE r.w < 5]->(b))", "([1, 3, 4];)"},
      {"shortestPath((a)-[:R* {w: 1}]->(b))", "([1, 3, 4];)"},
      {"allShortestPaths((a)-[r:R* WHERE r.w < 5]->(b))", "([1, 3, 4];)"},
      {"SHORTEST 3 (a)-[r:R WHERE r.w < 5]->+(b)", "([1, 3, 4];)"},
      {"SHORTEST 2 GROUPS (a)-[r:R WHERE r.w < 5]->+(b)", "([1, 3, 4];)([1, 1, 3, 4];)"},
      {"allShortestPaths((a)-[r:R*3.. WHERE r.w < 5]->(b))", "([1, 1, 3, 4];)"},
      {"SHORTEST 2 (a)-[r:R WHERE r.w < 5]->{3,}(b)", "([1, 1, 3, 4];)"},
      // A condition over the row: the end node's own number.
      {"shortestPath((a)-[r:R* WHERE r.w < b.n]->(b))", "([1, 3, 4];)"},
  };
  expect_paths(graph, std::begin(cases), std::end(cases));
}

TEST(ShortestPathSearches, GroupsRefuseToListTooManyTrails) {
  core::GraphStore graph;
  // Four layers of eleven nodes between s and t: 14,641 trails, all of length 5.
  testing::run_statement(graph,
                         "CREATE (:S), (:T) WITH 1 AS one UNWIND range(1, 4) AS layer "
                         "UNWIND range(1, 11) AS i CREATE (:M {layer: layer, i: i})");
  testing::run_statement(graph,
                         "MATCH (s:S), (m:M {layer: 1}) CREATE (s)-[:E]->(m) WITH count(*) AS c "
                         "MATCH (m:M), (n:M {layer: m.layer + 1}) CREATE (m)-[:E]->(n) "
                         "WITH count(*) AS c MATCH (m:M {layer: 4}), (t:T) CREATE (m)-[:E]->(t)");
  EXPECT_EQ(testing::run_statement(graph,
                                   "MATCH (s:S), (t:T) MATCH p = SHORTEST 1 GROUPS (s)-[:E]->+(t) "
                                   "RETURN count(p)"),
            "error: runtime error: SHORTEST k GROUPS needs more than 10000 paths");
  EXPECT_EQ(testing::run_statement(graph,
                                   "MATCH (s:S), (t:T) MATCH p = allShortestPaths((s)-[:E*]->(t)) "
                                   "RETURN count(p)"),
            "(14641;)");
}

// Twenty diamonds in a row: 2^20 shortest paths from the first hub to the last.
TEST(ShortestPathSearches, AllShortestPathsStopAtTheDeadline) {
  core::GraphStore graph;
  testing::run_statement(graph, "UNWIND range(0, 20) AS i CREATE (:H {i: i})");
  testing::run_statement(graph,
                         "UNWIND range(0, 19) AS i MATCH (h:H {i: i}), (g:H {i: i + 1}) "
                         "CREATE (h)-[:E]->(:M)-[:E]->(g), (h)-[:E]->(:M)-[:E]->(g)");
  EXPECT_EQ(testing::run_statement(graph,
                                   "MATCH (s:H {i: 10}), (t:H {i: 20}) MATCH p = "
                                   "allShortestPaths((s)-[:E*]->(t)) RETURN count(p)"),
            "(1024;)");
  testing::RunOptions limited;
  limited.timeout_ms = 100;
  const std::string out = testing::run_statement(graph,
                                                 "MATCH (s:H {i: 0}), (t:H {i: 20}) MATCH p = "
                                                 "allShortestPaths((s)-[:E*]->(t)) RETURN count(p)",
                                                 limited);
  EXPECT_NE(out.find("query timed out"), std::string::npos) << out;
}

TEST(ShortestPathSearches, LeastWeightPaths) {
  core::GraphStore graph;
  build_routes(graph);
  const auto weighted = [&](const std::string& to) {
    return testing::run_statement(graph, "MATCH (a:N {n: 1}), (b:N {n: " + to +
                                             "}) MATCH p = (a)-[:R*wShortest(r, n | r.w) "
                                             "total]->(b) RETURN total, [x IN nodes(p) | x.n]");
  };
  EXPECT_EQ(weighted("4"), "(2.0;[1, 3, 4];)");
  EXPECT_EQ(weighted("5"), "(2.0;[1, 3, 4, 5];)");  // a zero weight is allowed
  EXPECT_EQ(weighted("1"), "(0.0;[1];)");
  // Integer and float weights mix; missing weights are never used.
  testing::run_statement(graph,
                         "MATCH (a:N {n: 1}), (b:N {n: 4}) CREATE (a)-[:R {w: 0.5}]->(:N {n: "
                         "6})-[:R {w: 1}]->(b), (a)-[:R]->(b)");
  EXPECT_EQ(weighted("4"), "(1.5;[1, 6, 4];)");
  // A bad weight ends the statement as soon as the search reads it.
  struct Bad {
    const char* weight;
    const char* error;
  };
  const Bad bad[] = {
      {"-1", "error: semantic error: Negative edge weight -1 on property 'w'"},
      {"-0.25", "error: semantic error: Negative edge weight -0.25 on property 'w'"},
      {"'x'", "error: type error: Weight property 'w' must be numeric"},
      {"0.0 / 0.0", "error: type error: Weight property 'w' must be numeric"},
  };
  for (const Bad& b : bad) {
    testing::run_statement(
        graph, std::string("MATCH (:N {n: 1})-[r:R]->(:N {n: 3}) SET r.w = ") + b.weight);
    EXPECT_EQ(weighted("4"), b.error) << b.weight;
  }
}

}  // namespace
}  // namespace lumivale::cypher
