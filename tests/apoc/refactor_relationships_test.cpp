// The relationship refactorings through whole statements on one small graph (two labelled nodes,
// parallel relationships, a loop, properties on both kinds): which relationships exist after the
// call, with which endpoints, types, properties and ids, the counters, the argument errors, and
// the refusal of a read transaction.
#include <gtest/gtest.h>

#include "tests/apoc/update_cases.h"

using namespace lumivale::cypher::testing::apoc_updates;

namespace {

// Relationships 0 and 1 run a -> b (type T), 2 is a loop on a (type L).
const char* const kGraph =
    "CREATE (a:A {n: 'a'})-[:T {w: 1, s: 'x'}]->(b:B {n: 'b'}), (a)-[:T {w: 2}]->(b), "
    "(a)-[:L {w: 3}]->(a)";
const char* const kEdges =
    "MATCH (x)-[r]->(y) RETURN id(r), type(r), x.n, y.n, properties(r) ORDER BY id(r)";

TEST(ApocRefactorRelationships, Replacement) {
  run_cases({
      // Every call makes a new relationship with the old properties, also when nothing changes.
      {{kGraph},
       "MATCH (a:A)-[r:T {w: 1}]->() CALL apoc.refactor.to(r, a) YIELD input, output, error "
       "RETURN input, id(output), error",
       "[0, 3, null]", "relationships_created=1 relationships_deleted=1", kEdges,
       R"([1, "T", "a", "b", {w: 2}] [2, "L", "a", "a", {w: 3}] [3, "T", "a", "a", {s: "x", w: 1}])"},
      {{kGraph},
       "MATCH (b:B), ()-[r:T {w: 2}]->() CALL apoc.refactor.from(r, b) YIELD output "
       "RETURN id(output)",
       "[3]", "relationships_created=1 relationships_deleted=1", kEdges,
       R"([0, "T", "a", "b", {s: "x", w: 1}] [2, "L", "a", "a", {w: 3}] [3, "T", "b", "b", {w: 2}])"},
      {{kGraph},
       "MATCH ()-[r:T]->() CALL apoc.refactor.invert(r) YIELD input, output "
       "RETURN input, id(output)",
       "[0, 3] [1, 4]", "relationships_created=2 relationships_deleted=2", kEdges,
       R"([2, "L", "a", "a", {w: 3}] [3, "T", "b", "a", {s: "x", w: 1}] [4, "T", "b", "a", {w: 2}])"},
      // A loop turned round, and a type set to itself, are still replaced.
      {{kGraph},
       "MATCH ()-[r:L]->() CALL apoc.refactor.invert(r) YIELD output RETURN id(output)", "[3]",
       "relationships_created=1 relationships_deleted=1"},
      {{kGraph},
       "MATCH ()-[r:T]->() WITH r ORDER BY id(r) CALL apoc.refactor.setType(r, 'T') "
       "YIELD output RETURN id(output)",
       "[3] [4]", "relationships_created=2 relationships_deleted=2"},
      {{kGraph},
       "MATCH ()-[r:L]->() CALL apoc.refactor.setType(r, 'U') YIELD output "
       "RETURN type(output), properties(output)",
       R"(["U", {w: 3}])", "relationships_created=1 relationships_deleted=1", kEdges,
       R"([0, "T", "a", "b", {s: "x", w: 1}] [1, "T", "a", "b", {w: 2}] [3, "U", "a", "a", {w: 3}])"},
      // invert takes no second argument and never evaluates one.
      {{kGraph},
       "MATCH ()-[r:L]->() CALL apoc.refactor.invert(r, 1 / 0) YIELD output RETURN id(output)",
       "[3]"},
  });
}

TEST(ApocRefactorRelationships, Arguments) {
  run_cases({
      // Something other than a relationship gives no row and changes nothing.
      {{kGraph},
       "MATCH (a:A) CALL apoc.refactor.setType(a, 'X') YIELD output RETURN output", "", ""},
      {{kGraph}, "CALL apoc.refactor.invert(null) YIELD output RETURN output", "", ""},
      {{kGraph}, "MATCH ()-[r:L]->() CALL apoc.refactor.to(r, null) YIELD output RETURN 1",
       "error: type error: apoc.refactor.to needs a NODE"},
      {{kGraph}, "MATCH ()-[r:L]->() CALL apoc.refactor.from(r, 1) YIELD output RETURN 1",
       "error: type error: apoc.refactor.from needs a NODE"},
      {{kGraph}, "MATCH ()-[r:L]->() CALL apoc.refactor.setType(r, 1) YIELD output RETURN 1",
       "error: type error: new type must be a STRING, got INTEGER"},
      {{kGraph}, "MATCH ()-[r:L]->() CALL apoc.refactor.setType(r) YIELD output RETURN 1",
       "error: semantic error: apoc.refactor.setType is missing argument 2"},
      {{}, "CALL apoc.refactor.to()",
       "error: semantic error: apoc.refactor.to is missing argument 1"},
      // A relationship deleted earlier in the statement: the store's error.
      {{kGraph},
       "MATCH ()-[r:L]->() DELETE r WITH r CALL apoc.refactor.invert(r) YIELD output RETURN 1",
       "error: graph error: edge edge#2 not found"},
      // A failure in a later row drops every row; what was replaced stays for the caller's
      // transaction to undo.
      {{kGraph},
       "MATCH ()-[r]->() WITH r ORDER BY id(r) CALL apoc.refactor.setType(r, "
       "CASE id(r) WHEN 2 THEN null ELSE 'X' END) YIELD output RETURN 1",
       "error: type error: new type must be a STRING, got NULL"},
  });
}

TEST(ApocRefactorRelationships, MergeRelationships) {
  const char* parallel =
      "CREATE (a:N)-[:R {a: 1}]->(b:N), (a)-[:R {a: 2, b: 2}]->(b), (b)-[:S {b: 3, c: 3}]->(a)";
  run_cases({
      // The survivor keeps its values and gains the missing keys; endpoints and types are not
      // compared; the others go.
      {{parallel},
       "MATCH ()-[r]->() WITH r ORDER BY id(r) WITH collect(r) AS rs "
       "CALL apoc.refactor.mergeRelationships(rs, 1 / 0) YIELD rel RETURN id(rel), type(rel)",
       R"([0, "R"])", "relationships_deleted=2 properties_set=2",
       "MATCH ()-[r]->() RETURN id(r), properties(r)", "[0, {a: 1, b: 2, c: 3}]"},
      // The survivor listed again is not deleted; other elements are ignored.
      {{parallel},
       "MATCH ()-[r]->() WHERE id(r) < 2 WITH r ORDER BY id(r) WITH collect(r) AS rs "
       "MATCH (n:N) WITH rs, collect(n) AS ns "
       "CALL apoc.refactor.mergeRelationships(rs + rs + ns) YIELD rel RETURN id(rel)",
       "[0]", "relationships_deleted=1 properties_set=1"},
      {{parallel},
       "MATCH ()-[r:S]->() CALL apoc.refactor.mergeRelationships([r]) YIELD rel "
       "RETURN properties(rel)",
       "[{b: 3, c: 3}]", ""},
      {{parallel},
       "MATCH (n:N) WITH collect(n) AS ns CALL apoc.refactor.mergeRelationships(ns) YIELD rel "
       "RETURN rel",
       "", ""},
      {{}, "CALL apoc.refactor.mergeRelationships()",
       "error: semantic error: apoc.refactor.mergeRelationships is missing argument 1"},
  });
}

TEST(ApocRefactorRelationships, DeleteAndReconnect) {
  const char* chain =
      "CREATE (:W {n: 'a'})-[:R]->(:W {n: 'b'})-[:R]->(:W {n: 'c'})<-[:R]-(:W {n: 'd'}), "
      "(:W {n: 'e'})";
  const char* edges =
      "MATCH (x)-[r]->(y) RETURN x.n + '>' + y.n + ':' + type(r) AS e ORDER BY e";
  struct Row {
    const char* del;
    const char* records;
    const char* counters;
    const char* edges;
  };
  // The bridge runs from the earlier to the later kept node in path order, whatever the path's
  // directions; the relationships removed with a node are counted.
  const Row table[] = {
      {"['b']", R"([["a", "c", "d"], ["RELATED"]])",
       "nodes_deleted=1 relationships_created=1 relationships_deleted=2",
       R"(["a>c:RELATED"] ["d>c:R"])"},
      {"['b', 'c']", R"([["a", "d"], ["RELATED"]])",
       "nodes_deleted=2 relationships_created=1 relationships_deleted=3", R"(["a>d:RELATED"])"},
      {"['a', 'd']", R"([["b", "c"], []])", "nodes_deleted=2 relationships_deleted=2",
       R"(["b>c:R"])"},
      // A node off the path is deleted too and bridges nothing; a repeat is deleted once.
      {"['e', 'e']", R"([["a", "b", "c", "d"], []])", "nodes_deleted=1",
       R"(["a>b:R"] ["b>c:R"] ["d>c:R"])"},
      {"[]", R"([["a", "b", "c", "d"], []])", "", R"(["a>b:R"] ["b>c:R"] ["d>c:R"])"},
  };
  for (const Row& row : table) {
    const std::string query =
        std::string("MATCH (x:W) WITH collect(x) AS ws MATCH p = (:W {n: 'a'})-[:R*3]-() ") +
        "WITH p, [x IN ws WHERE x.n IN " + row.del + "] + [x IN ws WHERE x.n IN " + row.del +
        " AND x.n = 'e'] AS del "
        "CALL apoc.refactor.deleteAndReconnect(p, del, {relationshipSelectionStrategy: 'merge'}) "
        "YIELD nodes, relationships RETURN [x IN nodes | x.n], [r IN relationships | type(r)]";
    run_case({{chain}, query.c_str(), row.records, row.counters, edges, row.edges});
  }
  run_cases({
      // Not a path: no row, and the configuration is never evaluated.
      {{chain}, "CALL apoc.refactor.deleteAndReconnect([], [], 1 / 0) YIELD nodes RETURN 1", "",
       ""},
      {{chain}, "CALL apoc.refactor.deleteAndReconnect(null)",
       "error: semantic error: apoc.refactor.deleteAndReconnect is missing argument 2"},
  });
}

TEST(ApocRefactorRelationships, ReadOnlyView) {
  expect_read_only_refusal({kGraph},
                           "MATCH ()-[r:L]->() CALL apoc.refactor.invert(r) YIELD output RETURN 1",
                           kEdges);
  expect_read_only_refusal({kGraph},
                           "MATCH ()-[r]->() WITH collect(r) AS rs "
                           "CALL apoc.refactor.mergeRelationships(rs) YIELD rel RETURN 1",
                           kEdges);
  expect_rollback_leaves_nothing({kGraph},
                                 "MATCH ()-[r:T]->() CALL apoc.refactor.setType(r, 'X') "
                                 "YIELD output RETURN 1",
                                 kEdges);
}

}  // namespace
