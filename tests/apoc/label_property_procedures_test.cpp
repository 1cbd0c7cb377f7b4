// The label and property procedures through whole statements: which entities they take, the
// update list built once per row, the key texts, null and unstorable values, the counters, the
// store's errors, indexes kept in step, and the refusal of a read transaction.
#include <gtest/gtest.h>

#include "tests/apoc/update_cases.h"

using namespace lumivale::cypher::testing::apoc_updates;

namespace {

TEST(ApocLabelsProperties, Labels) {
  run_cases({
      {{"CREATE (:B)"},
       "MATCH (n) CALL apoc.create.addLabels(n, ['A', 'A', 'B']) YIELD node RETURN labels(node)",
       R"([["B", "A"]])", "labels_added=1"},
      // Only nodes are taken from the list, one row each.
      {{"CREATE (:B)-[:R]->()"},
       "MATCH (n:B)-[r]->() CALL apoc.create.addLabels([n, 5, null, r], 'C') YIELD node "
       "RETURN labels(node)",
       R"([["B", "C"]])", "labels_added=1"},
      {{"CREATE (:A:B)"},
       "MATCH (n) CALL apoc.create.removeLabels(n, ['A']) YIELD node RETURN labels(node)",
       R"([["B"]])", "labels_removed=1"},
      {{"CREATE (:A)"}, "MATCH (n) CALL apoc.create.removeLabels(n, ['A', 'A']) YIELD node RETURN 1",
       R"(error: graph error: node node#0 does not have label "A")"},
      {{"CREATE (:A)"}, "MATCH (n:A) CALL apoc.create.removeLabels(n, ['Z']) YIELD node RETURN node",
       R"(error: graph error: node node#0 does not have label "Z")"},
      // setLabels: the net change is counted, in the list's order after the labels that stay.
      {{"CREATE (:A:B)"},
       "MATCH (n:A) CALL apoc.create.setLabels(n, ['A', 'C']) YIELD node RETURN labels(node)",
       R"([["A", "C"]])", "labels_added=1 labels_removed=1"},
      {{"CREATE (:A:B)"},
       "MATCH (n) CALL apoc.create.setLabels(n, ['B', 'A']) YIELD node RETURN labels(node)",
       R"([["B", "A"]])", ""},
      {{"CREATE (:A:B)"},
       "MATCH (n) CALL apoc.create.setLabels(n, null) YIELD node RETURN labels(node)", "[[]]",
       "labels_removed=2"},
      {{}, "CALL apoc.create.addLabels()",
       "error: semantic error: apoc.create.addLabels is missing argument 1"},
      {{"CREATE ()"}, "MATCH (n) CALL apoc.create.setLabels(n) YIELD node RETURN node",
       "error: semantic error: apoc.create.setLabels is missing argument 2"},
  });
}

TEST(ApocLabelsProperties, Properties) {
  const char* keys = "MATCH (n:N) RETURN properties(n)";
  run_cases({
      // Keys past the values are removed; values past the keys are ignored; each update counts,
      // a removal of an absent key too.
      {{"CREATE (:N {a: 0, c: 1})"},
       "MATCH (n:N) CALL apoc.create.setProperties(n, ['a', 'b', 'c'], [1, 2]) YIELD node "
       "RETURN node.a, node.b, node.c",
       "[1, 2, null]", "properties_set=3", keys, "[{a: 1, b: 2}]"},
      {{"CREATE (:N {a: 0})"},
       "MATCH (n:N) CALL apoc.create.setProperties(n, ['a'], [1, 2]) YIELD node RETURN 1", "[1]",
       "properties_set=1", keys, "[{a: 1}]"},
      {{"CREATE (:N {a: 0})"},
       "MATCH (n:N) CALL apoc.create.setProperties(n, 'a', [1]) YIELD node RETURN 1", "[1]", "",
       keys, "[{a: 0}]"},
      {{"CREATE (:N {a: 0})"},
       "MATCH (n:N) CALL apoc.create.removeProperties(n, ['a', 'zz']) YIELD node RETURN 1", "[1]",
       "properties_set=2", keys, "[{}]"},
      // A null is stored, not a removal; keys take the text of other values; maps are kept.
      {{"CREATE (:N {p: 1})"},
       "MATCH (n:N) CALL apoc.create.setProperty(n, 'p', null) YIELD node RETURN keys(node)",
       R"([["p"]])", "properties_set=1"},
      {{"CREATE (:N)"},
       "MATCH (n:N) CALL apoc.create.setProperty(n, 1, {x: [1]}) YIELD node RETURN node.`1`",
       "[{x: [1]}]", "properties_set=1"},
      // The list of one row goes to every node of the row; other elements are skipped.
      {{"CREATE (:N), (:N)"},
       "MATCH (n:N) WITH collect(n) AS ns CALL apoc.create.setProperty(ns + [1, null], 'p', 7) "
       "YIELD node RETURN node.p",
       "[7] [7]", "properties_set=2"},
      // Unstorable values fail before anything is written.
      {{"CREATE (:N {p: 1}), (:B)"},
       "MATCH (n:N), (b:B) CALL apoc.create.setProperties(n, ['q', 'p'], [1, b]) YIELD node "
       "RETURN node",
       "error: type error: graph types not supported as property values", nullptr, keys,
       "[{p: 1}]"},
      // A node deleted earlier in the statement is left alone and not counted, its row kept.
      {{"CREATE (:N)"},
       "MATCH (n:N) DETACH DELETE n WITH n CALL apoc.create.setProperty(n, 'p', 1) YIELD node "
       "RETURN count(node)",
       "[1]", "nodes_deleted=1"},
      {{"CREATE ()"}, "MATCH (n) CALL apoc.create.setProperty(n, 'p') YIELD node RETURN node",
       "error: semantic error: apoc.create.setProperty is missing argument 3"},
      {{"CREATE ()"}, "MATCH (n) CALL apoc.create.removeProperties(n) YIELD node RETURN node",
       "error: semantic error: apoc.create.removeProperties is missing argument 2"},
  });
}

TEST(ApocLabelsProperties, RelationshipProperties) {
  run_cases({
      {{"CREATE (a:A)-[:R {w: 1}]->(b:B)"},
       "MATCH (a)-[r:R]->(b) CALL apoc.create.setRelProperties([r, a], ['w', 'v'], [2, 3]) "
       "YIELD rel RETURN type(rel), startNode(rel) = a, endNode(rel) = b, properties(rel)",
       R"(["R", true, true, {v: 3, w: 2}])", "properties_set=2"},
      {{"CREATE (a:A)-[:R {w: 1, v: 2}]->()"},
       "MATCH ()-[r:R]->() CALL apoc.create.removeRelProperties(r, ['w']) YIELD rel "
       "RETURN properties(rel)",
       "[{v: 2}]", "properties_set=1"},
      // A node handed to a relationship procedure gives no row and counts nothing.
      {{"CREATE (:A)"},
       "MATCH (a:A) CALL apoc.create.setRelProperty(a, 'p', 1) YIELD rel RETURN rel", "", ""},
      // A relationship deleted earlier cannot be read back.
      {{"CREATE ()-[:R]->()"},
       "MATCH ()-[r:R]->() DELETE r WITH r CALL apoc.create.setRelProperty(r, 'p', 1) YIELD rel "
       "RETURN rel",
       "error: graph error: edge edge#0 not found"},
  });
}

// The property indexes follow every update: a seek after the call finds the new values only.
TEST(ApocLabelsProperties, IndexesFollowUpdates) {
  run_cases({
      {{"CREATE INDEX i FOR (n:N) ON (n.p)", "CREATE (:N {p: 1}), (:N {p: 2})"},
       "MATCH (n:N {p: 1}) CALL apoc.create.setProperty(n, 'p', 3) YIELD node RETURN node.p",
       "[3]", "properties_set=1",
       "MATCH (n:N) WHERE n.p IN [1, 2, 3] RETURN n.p ORDER BY n.p", "[2] [3]"},
      {{"CREATE INDEX i FOR (n:N) ON (n.p)", "CREATE (:N {p: 1})"},
       "MATCH (n:N) CALL apoc.create.removeProperties(n, ['p']) YIELD node RETURN 1", "[1]",
       "properties_set=1", "MATCH (n:N {p: 1}) RETURN count(n)", "[0]"},
      {{"CREATE CONSTRAINT u FOR (n:N) REQUIRE n.p IS UNIQUE", "CREATE (:N {p: 1}), (:N {p: 2})"},
       "MATCH (n:N {p: 2}) CALL apoc.create.setProperty(n, 'p', 1) YIELD node RETURN 1",
       "error: graph error: constraint violation: node(0) already exists with label `N` and "
       "property `p`"},
  });
}

TEST(ApocLabelsProperties, ReadOnlyAndRollback) {
  const char* check = "MATCH (n) OPTIONAL MATCH (n)-[r]->() RETURN labels(n), properties(n), "
                      "properties(r)";
  const std::vector<const char*> setup = {"CREATE (:A {p: 1})-[:R {w: 1}]->(:B)"};
  for (const char* query :
       {"MATCH (n:A) CALL apoc.create.addLabels(n, ['C']) YIELD node RETURN node",
        "MATCH (n:A) CALL apoc.create.removeLabels(n, ['A']) YIELD node RETURN node",
        "MATCH (n:A) CALL apoc.create.setLabels(n, ['C']) YIELD node RETURN node",
        "MATCH (n:A) CALL apoc.create.setProperty(n, 'p', 2) YIELD node RETURN node",
        "MATCH (n:A) CALL apoc.create.removeProperties(n, ['p']) YIELD node RETURN node",
        "MATCH ()-[r]->() CALL apoc.create.setRelProperty(r, 'w', 2) YIELD rel RETURN rel"}) {
    expect_read_only_refusal(setup, query, check);
    expect_rollback_leaves_nothing(setup, query, check);
  }
}

}  // namespace
