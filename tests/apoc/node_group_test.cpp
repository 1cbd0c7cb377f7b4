// apoc.nodes.group on small graphs whose group keys collide on purpose (1 and "1", a missing value
// and "null", two labels and one label with a colon), and the aggregates over one table of value
// lists; then emptying the graph, on a write view, a read-only one and a rolled-back one.
#include <gtest/gtest.h>

#include "tests/apoc/update_cases.h"

using namespace lumivale::cypher::testing::apoc_updates;

namespace {

const char* const kGraph =
    "CREATE (a:P {k: 1, w: 1})-[:R {x: 2}]->(b:P {k: '1', w: 2}), "
    "(c:P {w: 3})-[:R {x: 5}]->(d:P {k: 'null', w: 4}), (a)-[:R {x: 7}]->(c), (a)-[:S]->(c), "
    "(:A:B {k: 2}), (:`A:B` {k: 2}), (b)-[:R]->(:Q {k: 1})";

TEST(ApocGroup, KeysRowsAndSettings) {
  run_cases({
      // Groups in key order: "P|1" before "P|null"; per group one row per outgoing group
      // relationship by (target key, type); every relationship listed in every row; the one to a
      // node outside the set is not represented.
      {{kGraph},
       "CALL apoc.nodes.group(['P'], ['k']) YIELD nodes, relationships, node, relationship "
       "RETURN node.k, node.`count_*`, type(relationship), relationship.`count_*`, "
       "size(nodes), size(relationships)",
       R"([1, 2, "R", 1, 2, 4] [1, 2, "R", 1, 2, 4] [1, 2, "S", 1, 2, 4] [null, 2, "R", 1, 2, 4])",
       ""},
      // Without relationships inside one group the "P|null" group has none left: one row.
      {{kGraph},
       "CALL apoc.nodes.group(['P'], ['k'], null, {selfRels: false}) YIELD node, relationship "
       "RETURN node.k, type(relationship)",
       R"([1, "R"] [1, "S"] [null, null])"},
      {{kGraph},
       "CALL apoc.nodes.group(['P'], ['k'], null, {selfRels: false, orphans: false}) "
       "YIELD nodes, node RETURN node.k, size(nodes)",
       "[1, 2] [1, 2]"},
      // Two labels and a label with a colon share a key; "*" takes every node.
      {{kGraph},
       "CALL apoc.nodes.group(['*'], []) YIELD node, relationship WITH DISTINCT node "
       "RETURN labels(node), node.`count_*`",
       R"([["A", "B"], 2] [["P"], 4] [["Q"], 1])"},
      {{kGraph},
       "CALL apoc.nodes.group(['A', 'B', 'A:B', 'A'], ['k']) YIELD node RETURN labels(node), "
       "node.k, node.`count_*`",
       R"([["A", "B"], 2, 2])"},
      // Aggregates: "*" always counts; function names lower-cased; a list names no function.
      {{kGraph},
       "CALL apoc.nodes.group(['P'], ['k'], [{`*`: 'sum', w: 'AVG', k: ['min', 'max']}, "
       "{x: 'collect'}]) YIELD node, relationship "
       "RETURN properties(node), properties(relationship)",
       R"([{["min", "max"]_k: null, avg_w: 1.5, count_*: 2, k: 1}, {collect_x: [2]}] )"
       R"([{["min", "max"]_k: null, avg_w: 1.5, count_*: 2, k: 1}, {collect_x: [7]}] )"
       R"([{["min", "max"]_k: null, avg_w: 1.5, count_*: 2, k: 1}, {collect_x: []}] )"
       R"([{["min", "max"]_k: null, avg_w: 3.5, count_*: 2, k: null}, {collect_x: [5]}])"},
      {{kGraph}, "CALL apoc.nodes.group(['Missing'], ['k']) YIELD node RETURN node", ""},
      // Thousands of groups, too many pairs for one counting array: a chain 0 -> 1 -> ... gives
      // one relationship per group but the one of 2999, in the byte order of the keys.
      {{"UNWIND range(0, 2999) AS i CREATE (:G {k: i})",
        "MATCH (a:G), (b:G) WHERE b.k = a.k + 1 CREATE (a)-[:N {w: a.k}]->(b)"},
       "CALL apoc.nodes.group(['G'], ['k']) YIELD node, relationship "
       "WITH collect([node.k, relationship.`count_*`]) AS rows "
       "RETURN size(rows), rows[0..4], rows[2999], [r IN rows WHERE r[1] IS NULL]",
       "[3000, [[0, 1], [1, 1], [10, 1], [100, 1]], [999, 1], [[2999, null]]]"},
      {{"UNWIND range(0, 2999) AS i CREATE (:G {k: i})",
        "MATCH (a:G), (b:G) WHERE b.k = a.k + 1 CREATE (a)-[:N {w: a.k}]->(b)"},
       "CALL apoc.nodes.group(['G'], ['k'], [{}, {w: 'sum'}]) YIELD relationship "
       "RETURN sum(relationship.sum_w), count(relationship)",
       "[4495501, 2999]"},
      {{kGraph}, "CALL apoc.nodes.group(['P']) YIELD node RETURN node",
       "error: semantic error: apoc.nodes.group is missing argument 2"},
  });
}

// One group holding every value list; the aggregate under each function.
TEST(ApocGroup, AggregateFunctions) {
  struct Row {
    const char* values;
    const char* function;
    const char* expected;
  };
  const Row rows[] = {
      {"[1, 2]", "sum", "3"},
      {"[1.5, 1.5]", "sum", "3.0"},
      {"[1, null]", "sum", "1"},
      {"[null]", "sum", "0"},
      {"['a', true]", "sum", "-0.0"},
      {"[9007199254740993, 1]", "sum", "9007199254740994"},
      {"[9223372036854775807, 1]", "sum", "error: type error: long overflow"},
      {"[2, 3.0]", "min", "2.0"},
      {"[9007199254740993, 9007199254740992]", "max", "9007199254740993"},
      {"[0.0 / 0.0, 1.5]", "max", "1.5"},
      {"[0.0 / 0.0]", "min", "NaN"},
      {"['a']", "min", "null"},
      {"[1, 2]", "avg", "1.5"},
      {"['a']", "avg", "null"},
      {"[true, 'a', null]", "count", "2"},
      {"[1, null, 'a']", "collect", "[1, \"a\"]"},
      {"[1, 2]", "median", "null"},
  };
  for (const Row& row : rows) {
    lumivale::core::GraphStore graph;
    const std::string setup = std::string("UNWIND ") + row.values + " AS v CREATE (:G {v: v})";
    run(graph, setup);
    const std::string query = std::string("CALL apoc.nodes.group(['G'], [], [{v: '") +
                              row.function + "'}]) YIELD node RETURN node." + row.function + "_v";
    const Outcome got = run(graph, query);
    const std::string expected =
        std::string(row.expected).starts_with("error") ? row.expected
                                                        : "[" + std::string(row.expected) + "]";
    EXPECT_EQ(got.records, expected) << row.values << " " << row.function;
  }
}

TEST(ApocTruncate, EmptiesOnceAndOnlyWithRows) {
  const char* graph = "CREATE (:T {n: 1})-[:R]->(:T {n: 2})-[:S]->(:T {n: 3}), (:U)";
  run_cases({
      {{graph}, "MATCH (n:Missing) CALL apoc.periodic.truncate() RETURN n", "", "",
       "MATCH (n) RETURN count(n)", "[4]"},
      {{graph}, "UNWIND [1, 2] AS i CALL apoc.periodic.truncate({batchSize: 1 / 0}) RETURN i",
       "[1] [2]", "nodes_deleted=4 relationships_deleted=2", "MATCH (n) RETURN count(n)", "[0]"},
      {{}, "CALL apoc.periodic.truncate()", "", ""},
      {{graph, "CREATE INDEX i FOR (n:T) ON (n.n)"},
       "CALL apoc.periodic.truncate() WITH 1 AS x CREATE (:T {n: 5})", "",
       "nodes_created=1 nodes_deleted=4 relationships_deleted=2 properties_set=1 labels_added=1",
       "SHOW INDEXES YIELD name WHERE name = 'i' RETURN name", R"(["i"])"},
  });
  expect_read_only_refusal({graph}, "CALL apoc.periodic.truncate()", "MATCH (n) RETURN count(n)");
  expect_rollback_leaves_nothing({graph}, "CALL apoc.periodic.truncate()",
                                 "MATCH (n) RETURN count(n)");
}

}  // namespace
