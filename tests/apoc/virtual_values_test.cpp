// Virtual nodes, relationships and paths: values that live only in the result. Ids are compared
// relative to one another (the counter is shared by the whole process), and every case checks
// that the graph was left as it was.
#include <gtest/gtest.h>

#include "tests/apoc/update_cases.h"

using namespace lumivale::cypher::testing::apoc_updates;

namespace {

TEST(ApocVirtualValues, NodesRelationshipsAndPaths) {
  run_cases({
      {{},
       "CALL apoc.create.vNode(['Person'], {name: 'Ann'}) YIELD node "
       "RETURN labels(node), properties(node), id(node) >= 4611686018427387904",
       R"([["Person"], {name: "Ann"}, true])", "", "MATCH (n) RETURN count(n)", "[0]"},
      // Labels: a single string; other elements by their text; properties without a stored form
      // left out; a list is not a map.
      {{},
       "CALL apoc.create.vNode('Person') YIELD node RETURN labels(node), properties(node)",
       R"([["Person"], {}])"},
      {{},
       "CALL apoc.create.vNode([1, 'A', 'x'], null) YIELD node RETURN labels(node), keys(node)",
       R"([["1", "A", "x"], []])"},
      {{"CREATE (:S {v: 1})"},
       "MATCH (s:S) CALL apoc.create.vNode(['A'], {keep: 1, gone: s}) YIELD node "
       "RETURN properties(node)",
       "[{keep: 1}]"},
      {{}, "CALL apoc.create.vNode(['A'], [{a: 1}]) YIELD node RETURN properties(node)", "[{}]"},
      {{},
       "CALL apoc.create.vNodes(['A'], [{a: 1}, null, 5]) YIELD node RETURN properties(node)",
       "[{a: 1}] [{}] [{}]"},
      {{}, "CALL apoc.create.vNodes(['A'], []) YIELD node RETURN node", ""},
      // Consecutive ids within one call, and per input row in input order.
      {{},
       "UNWIND [1, 2] AS i CALL apoc.create.vNodes(['A'], [{i: i}, {i: i * 10}]) YIELD node "
       "RETURN i, node.i",
       "[1, 1] [1, 10] [2, 2] [2, 20]"},
      {{},
       "CALL apoc.create.vNodes(['A'], [{}, {}, {}]) YIELD node WITH collect(id(node)) AS ids "
       "RETURN ids[1] - ids[0], ids[2] - ids[1]",
       "[1, 1]"},
      {{},
       "UNWIND [1, 2] AS i CALL apoc.create.vNode(['A'], {i: i}) YIELD node RETURN i, node.i",
       "[1, 1] [2, 2]"},
      // Relationships: endpoints' ids, wrong kinds give no row, the end node is required.
      {{"CREATE (:P {n: 1}), (:P {n: 2})"},
       "MATCH (a:P {n: 1}), (b:P {n: 2}) CALL apoc.create.vRelationship(a, 'KNOWS', {since: 3}, b) "
       "YIELD rel RETURN type(rel), rel.since, startNode(rel) = a, endNode(rel) = b, "
       "id(rel) >= 4611686018427387904",
       R"(["KNOWS", 3, true, true, true])", "", "MATCH ()-[r]->() RETURN count(r)", "[0]"},
      {{"CREATE (:P)"},
       "MATCH (a:P) CALL apoc.create.vRelationship(a, 5, {}, a) YIELD rel RETURN rel", ""},
      {{"CREATE (:P)"},
       "MATCH (a:P) CALL apoc.create.vRelationship(a, 'R', {}, 42) YIELD rel RETURN rel", ""},
      {{"CREATE (:P)"},
       "MATCH (a:P) CALL apoc.create.vRelationship(a, 'R', {}) YIELD rel RETURN rel",
       "error: semantic error: apoc.create.vRelationship is missing argument 4"},
      {{"CREATE (:P)"},
       "MATCH (a:P) CALL apoc.create.vRelationship(a, 'R') YIELD rel RETURN rel",
       "error: semantic error: apoc.create.vRelationship is missing argument 4"},
      {{}, "CALL apoc.create.vNode() YIELD node RETURN node",
       "error: semantic error: apoc.create.vNode is missing argument 1"},
      // Paths: k, k+1, k+2 for the two nodes and the relationship.
      {{},
       "CALL apoc.create.virtualPath(['A'], {x: 1}, 'R', {w: 2}, ['B'], {y: 3}) "
       "YIELD from, rel, to RETURN labels(from), from.x, labels(to), to.y, rel.w, "
       "id(to) - id(from), id(rel) - id(from), startNode(rel) = from, endNode(rel) = to",
       R"([["A"], 1, ["B"], 3, 2, 1, 2, true, true])"},
      {{}, "CALL apoc.create.virtualPath(['A'], {}, 7, {}, ['B'], {}) YIELD rel RETURN rel", ""},
      {{}, "CALL apoc.create.virtualPath(['A'], {}, 'R', {}, ['B']) YIELD rel RETURN rel",
       "error: semantic error: apoc.create.virtualPath is missing argument 6"},
      // Cloned paths keep their stored ids; non-paths are dropped.
      {{"CREATE (:Q {n: 1})-[:E]->(:Q {n: 2})"},
       "MATCH p = (:Q {n: 1})-[:E]->() CALL apoc.create.clonePathToVirtual(p) YIELD path "
       "RETURN path = p, [n IN nodes(path) | n.n]",
       "[true, [1, 2]]"},
      {{"CREATE (:Q {n: 1})-[:E]->(:Q {n: 2})"},
       "MATCH p = (:Q {n: 1})-[:E]->() MATCH q = (:Q {n: 2})<-[:E]-() "
       "CALL apoc.create.clonePathsToVirtual([p, 1, q]) YIELD path RETURN length(path)",
       "[1] [1]"},
  });
}

}  // namespace
