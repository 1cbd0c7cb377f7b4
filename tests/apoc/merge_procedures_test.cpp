// The merge procedures through whole statements: created versus matched, the matching rule shared
// by both families, what each family evaluates and when, their messages, the counters, and the
// refusal of a read transaction.
#include <gtest/gtest.h>

#include "tests/apoc/update_cases.h"

using namespace lumivale::cypher::testing::apoc_updates;

namespace {

TEST(ApocMerge, NodeMatchingAndCreation) {
  run_cases({
      // Two rows with the same arguments: one creation, then one match that sees it.
      {{},
       "UNWIND [1, 2] AS i CALL apoc.merge.node(['P'], {k: 1}, {c: i}, {m: i}) YIELD node "
       "RETURN i, node.k, node.c, node.m",
       "[1, 1, 1, 2] [2, 1, 1, 2]", "nodes_created=1 properties_set=1",
       "MATCH (n) RETURN count(n)", "[1]"},
      // An Integer finds the Float it equals; a node lacking an identifying key never matches.
      {{"CREATE (:P {k: 1.0, j: 2})"},
       "CALL apoc.merge.node('P', {k: 1}) YIELD node RETURN node.j", "[2]", "",
       "MATCH (n) RETURN count(n)", "[1]"},
      {{"CREATE (:P {k: 1})"},
       "CALL apoc.merge.node('P', {k: 1, z: 2}) YIELD node RETURN node.z", "[2]",
       "nodes_created=1", "MATCH (n:P) RETURN count(n)", "[2]"},
      // Every requested label must be carried, by its exact name; further labels are fine.
      {{"CREATE (:A {k: 1}), (:A:B:C {k: 1, w: 'ab'})"},
       "CALL apoc.merge.node(['A', 'B'], {k: 1}) YIELD node RETURN node.w", "[\"ab\"]", ""},
      {{"CREATE (:A:B {k: 1})"},
       "CALL apoc.merge.node(['A', 'b'], {k: 1}) YIELD node RETURN labels(node)", "[[\"A\", \"b\"]]", "nodes_created=1"},
      // An empty identifying map takes the first node carrying the labels.
      {{"CREATE (:A {n: 1}), (:A {n: 2})"},
       "CALL apoc.merge.node(['A'], {}) YIELD node RETURN node.n", "[1]", ""},
      // No label: no candidate, every call creates.
      {{"CREATE ({k: 1})"},
       "UNWIND [1, 2] AS i CALL apoc.merge.node([], {k: 1}) YIELD node RETURN node.k",
       "[1] [1]", "nodes_created=2", "MATCH (n) RETURN count(n)", "[3]"},
      // An identifying null is left out of the node, so the next row cannot find it.
      {{},
       "UNWIND [1, 2] AS i CALL apoc.merge.node('P', {k: null}) YIELD node RETURN keys(node)",
       "[[]] [[]]", "nodes_created=2"},
      // Creation entries replace identifying ones of the same name; a non-map is ignored.
      {{},
       "CALL apoc.merge.node('P', {k: 1, a: 1}, {a: 2, m: {x: 1}}) YIELD node "
       "RETURN node.k, node.a, node.m",
       "[1, 2, {x: 1}]"},
      {{}, "CALL apoc.merge.node('P', {k: 1}, [1]) YIELD node RETURN keys(node)", "[[\"k\"]]"},
      // A match map that is not a Map changes nothing; a null entry stores a null.
      {{"CREATE (:P {k: 1, m: 5})"},
       "CALL apoc.merge.node('P', {k: 1}, {}, 7) YIELD node RETURN node.m", "[5]", ""},
      {{"CREATE (:P {k: 1, m: 5})"},
       "CALL apoc.merge.node('P', {k: 1}, {}, {m: null}) YIELD node RETURN node.m, keys(node)",
       "[null, [\"k\", \"m\"]]", "properties_set=1"},
  });
}

// What tells the plain forms from the statistics forms, one row per difference.
TEST(ApocMerge, FamiliesDiffer) {
  run_cases({
      // Identifying properties absent.
      {{}, "CALL apoc.merge.node(['P'])",
       "error: semantic error: apoc.merge.node is missing argument 2"},
      {{}, "CALL apoc.merge.nodeWithStats(['P'])", "error: type error: identProps must be a MAP"},
      {{}, "CALL apoc.merge.node(['P'], null)", "error: type error: identProps must be a MAP"},
      {{}, "CALL apoc.merge.node.eager(['P'], 1)", "error: type error: identProps must be a MAP"},
      {{}, "CALL apoc.merge.node()", "error: semantic error: apoc.merge.node is missing argument 1"},
      {{}, "CALL apoc.merge.nodeWithStats()",
       "error: semantic error: apoc.merge.nodeWithStats is missing argument 1"},
      // A failing optional argument ends a plain call and counts as null in a statistics call.
      {{}, "CALL apoc.merge.node('P', {k: 1}, {c: 1 / 0}) YIELD node RETURN node",
       "error: type error: division by zero"},
      {{}, "CALL apoc.merge.nodeWithStats('P', {k: 1}, {c: 1 / 0}) YIELD stats, node "
           "RETURN stats, keys(node)",
       "[{onCreate: 1, onMatch: 0}, [\"k\"]]"},
      {{}, "CALL apoc.merge.nodeWithStats('P', {k: 1 / 0}) YIELD node RETURN node",
       "error: type error: identProps must be a MAP"},
      // When arguments 3 and 4 are evaluated: the plain form reaches only the one it uses.
      {{"CREATE (:P {k: 1})"},
       "CALL apoc.merge.node('P', {k: 1}, {c: 1 / 0}, {m: 1}) YIELD node RETURN node.m", "[1]"},
      {{}, "CALL apoc.merge.node('P', {k: 1}, {c: 1}, {m: 1 / 0}) YIELD node RETURN node.c",
       "[1]"},
      {{"CREATE (:P {k: 1})"},
       "CALL apoc.merge.nodeWithStats('P', {k: 1}, {c: 1 / 0}, {m: 1}) YIELD node RETURN node.m",
       "[1]"},
      // A relationship type that is not a String.
      {{}, "CALL apoc.merge.relationship(1, 5)",
       "error: type error: relationship type must be a STRING, got INTEGER"},
      {{}, "UNWIND [1, 2] AS i CALL apoc.merge.relationshipWithStats(i, null) YIELD rel RETURN rel",
       ""},
      // Arguments 3 and 4: required in the plain form, optional before the fifth otherwise.
      {{"CREATE (:S)"}, "MATCH (s:S) CALL apoc.merge.relationship(s, 'R') YIELD rel RETURN rel",
       "error: semantic error: apoc.merge.relationship is missing argument 3"},
      {{"CREATE (:S)"},
       "MATCH (s:S) CALL apoc.merge.relationshipWithStats(s, 'R', 1 / 0) YIELD rel RETURN rel",
       "error: semantic error: apoc.merge.relationshipWithStats is missing argument 5"},
      {{"CREATE (:S), (:E)"},
       "MATCH (s:S), (e:E) CALL apoc.merge.relationshipWithStats(s, 'R', {k: 1 / 0}, null, e) "
       "YIELD stats, rel RETURN stats, keys(rel)",
       "[{onCreate: 1, onMatch: 0}, []]", "relationships_created=1"},
      // Start or end not a node: the two messages.
      {{"CREATE (:S)"}, "MATCH (s:S) CALL apoc.merge.relationship(s, 'R', {}, {}, 1) YIELD rel "
                        "RETURN rel",
       "error: type error: apoc.merge.relationship needs NODE start and end"},
      {{"CREATE (:S)"}, "MATCH (s:S) CALL apoc.merge.relationship.eager(1, 'R', {}, {}, s) "
                        "YIELD rel RETURN rel",
       "error: type error: merge.relationship needs NODE start and end"},
      // The stats column only for the names that say so; .eager changes nothing else.
      {{}, "UNWIND [1, 2] AS i CALL apoc.merge.nodeWithStats.eager('P', {k: 1}) YIELD stats "
           "RETURN stats",
       "[{onCreate: 1, onMatch: 0}] [{onCreate: 0, onMatch: 1}]", "nodes_created=1"},
  });
}

TEST(ApocMerge, RelationshipMatchingAndCreation) {
  const std::vector<const char*> ends = {"CREATE (:S {n: 's'}), (:E {n: 'e'})"};
  const char* count = "MATCH ()-[r:R]->() RETURN count(r)";
  run_cases({
      // Two rows: one creation, then a match by a numerically equal value; a found relationship
      // is returned unchanged.
      {ends,
       "UNWIND [1, 1.0] AS k MATCH (s:S), (e:E) CALL apoc.merge.relationship(s, 'R', {k: k}, "
       "{w: k}, e) YIELD rel RETURN rel.w, startNode(rel).n, endNode(rel).n, type(rel)",
       "[1, \"s\", \"e\", \"R\"] [1, \"s\", \"e\", \"R\"]", "relationships_created=1", count, "[1]"},
      // Null or empty identifying properties take the first relationship of the type from start
      // to end; the opposite direction and another end do not count.
      {{"CREATE (s:S), (e:E), (o:O), (e)-[:R {w: 'back'}]->(s), (s)-[:R {w: 'other'}]->(o), "
        "(s)-[:R {w: 'first'}]->(e), (s)-[:R {w: 'second'}]->(e)"},
       "MATCH (s:S), (e:E) CALL apoc.merge.relationship(s, 'R', null, {}, e) YIELD rel "
       "RETURN rel.w",
       "[\"first\"]", ""},
      {{"CREATE (s:S), (e:E), (e)-[:R]->(s)"},
       "MATCH (s:S), (e:E) CALL apoc.merge.relationship(s, 'R', {}, {w: 1}, e) YIELD rel "
       "RETURN rel.w",
       "[1]", "relationships_created=1"},
      // A sixth argument is never evaluated; start and end may be one node.
      {{"CREATE (:S)"},
       "MATCH (s:S) CALL apoc.merge.relationship(s, 'R', {k: 1}, {}, s, 1 / 0) YIELD rel "
       "RETURN startNode(rel) = endNode(rel)",
       "[true]", "relationships_created=1"},
      // The statistics form over two rows.
      {ends,
       "UNWIND [1, 2] AS i MATCH (s:S), (e:E) CALL apoc.merge.relationshipWithStats(s, 'R', "
       "{k: 1}, {i: i}, e) YIELD stats, rel RETURN stats, rel.i",
       "[{onCreate: 1, onMatch: 0}, 1] [{onCreate: 0, onMatch: 1}, 1]", "relationships_created=1",
       count, "[1]"},
  });
}

TEST(ApocMerge, StoredValuesAndFailures) {
  run_cases({
      // Graph values have no stored form: refused on creation and on match.
      {{"CREATE (:A)"},
       "MATCH (a:A) CALL apoc.merge.node('P', {k: 1}, {ref: a}) YIELD node RETURN node",
       "error: type error: graph types not supported as property values", nullptr,
       "MATCH (n:P) RETURN count(n)", "[0]"},
      {{"CREATE (:A), (:P {k: 1})"},
       "MATCH (a:A) CALL apoc.merge.node('P', {k: 1}, {}, {ref: [a]}) YIELD node RETURN node",
       "error: type error: graph types not supported as property values"},
      {{"CREATE (:S), (:E)"},
       "MATCH (s:S), (e:E) CALL apoc.merge.relationship(s, 'R', {k: s}, {}, e) YIELD rel "
       "RETURN rel",
       "error: type error: graph types not supported as property values"},
      // A uniqueness constraint the creation breaks fails the call.
      {{"CREATE CONSTRAINT u FOR (n:P) REQUIRE n.k IS UNIQUE", "CREATE (:P {k: 1, j: 1})"},
       "CALL apoc.merge.node(['P', 'Q'], {k: 1}) YIELD node RETURN node",
       "error: graph error: constraint violation: node(0) already exists with label `P` and "
       "property `k`"},
  });
  for (const char* query :
       {"CALL apoc.merge.node('P', {k: 1})", "CALL apoc.merge.nodeWithStats('P', {k: 1})",
        "MATCH (s:S) CALL apoc.merge.relationship(s, 'R', {}, {}, s) YIELD rel RETURN rel",
        "MATCH (s:S) CALL apoc.merge.relationshipWithStats(s, 'R', {}, {}, s) YIELD rel "
        "RETURN rel"}) {
    expect_read_only_refusal({"CREATE (:S)"}, query, "MATCH (n) RETURN count(n), size([()-->() | 1])");
  }
  expect_rollback_leaves_nothing(
      {"CREATE (:S)"},
      "MATCH (s:S) CALL apoc.merge.relationship(s, 'R', {}, {}, s) YIELD rel "
      "CALL apoc.merge.node('P', {k: 1}) YIELD node RETURN rel, node",
      "MATCH (n) RETURN count(n), size([()-->() | 1])");
}

}  // namespace
