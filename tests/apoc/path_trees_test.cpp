// Lists of paths as nested tree maps: one tree per root, children keyed by their relationship's
// type, labels and properties read from the store.
#include <gtest/gtest.h>

#include "tests/apoc/node_list_fixture.h"
#include "tests/apoc/update_cases.h"

using namespace lumivale::cypher::testing::apoc_updates;
using lumivale::cypher::testing::kNodeListFixture;

namespace {

TEST(ApocTrees, NestingRootsAndKeys) {
  const auto f = kNodeListFixture;
  run_cases({
      // Two paths from c1; the shared step is added once; c2 under c1, c3 under c2.
      {f,
       "MATCH p = (:C {n: 1})-[:NEXT*1..2]->() WITH collect(p) AS ps "
       "CALL apoc.convert.toTree(ps) YIELD value "
       "RETURN value.n, [x IN value.next | x.n], [x IN value.next[0].next | x.n]",
       "[1, [2], [3]]"},
      // The flag false keeps the type as it is; an Integer flag counts as true.
      {f,
       "MATCH p = (:C {n: 1})-[:NEXT]->() CALL apoc.convert.toTree([p], false) YIELD value "
       "RETURN keys(value)",
       R"([["NEXT", "_id", "_type", "n"]])"},
      {f,
       "MATCH p = (:C {n: 1})-[:NEXT]->() CALL apoc.paths.toJsonTree([p], 0) YIELD value "
       "RETURN keys(value)",
       R"([["_id", "_type", "n", "next"]])"},
      // Against the relationship's direction the later node still nests under the earlier one.
      {f,
       "MATCH p = (:C {n: 3})<-[:NEXT]-(:C {n: 2}) CALL apoc.convert.toTree([p]) YIELD value "
       "RETURN value.n, [x IN value.next | x.n]",
       "[3, [2]]"},
      // A first node that is another path's child is no root, whatever the list's order.
      {f,
       "MATCH (c1:C {n: 1}), (c2:C {n: 2}), (c3:C {n: 3}) "
       "MATCH p = (c2)-[:NEXT]->(c3), q = (c1)-[:NEXT]->(c2) "
           "CALL apoc.convert.toTree([p, 5, q]) YIELD value "
       "RETURN value.n, value.next[0].next[0].n",
       "[1, 3]"},
      // Two roots in first-seen order; children of one key in first-seen order.
      {f,
       "MATCH (a:T {n: 'a'}), (c:T {n: 'c'}) MATCH p = (c)-[:E]->(a), q = (c)-[:G]->(), "
       "r = (a)-[:E]->(), s = (a)-[:F]->() WITH [r, s, q, p] AS ps "
       "CALL apoc.convert.toTree(ps) YIELD value "
       "RETURN value.n, [x IN value.e | x.n], [x IN value.g | x.n], [x IN value.e[0].e | x.n]",
       R"(["c", ["a"], ["d"], ["b"]])"},
      // A node under two parents is built under each.
      {f,
       "MATCH p = (:T {n: 'a'})-[:E]->(:T {n: 'b'})-[:E]->(:T {n: 'c'}), "
       "q = (:T {n: 'a'})-[:F]->(:T {n: 'b'}) WITH [p, q] AS ps "
       "CALL apoc.convert.toTree(ps) YIELD value "
       "RETURN [x IN value.e[0].e | x.n], [x IN value.f[0].e | x.n]",
       R"([["c"], ["c"]])"},
      // a-b-a: its own first node is a child, so no tree at all.
      {f,
       "MATCH p = (:T {n: 'a'})-[:E]->(:T {n: 'b'})<-[:F]-(:T {n: 'a'}) "
       "CALL apoc.convert.toTree([p]) YIELD value RETURN value",
       ""},
      // c-a-b-a: a and b alternate down to depth 32 (33 maps) and stop.
      {f,
       "MATCH p = (:T {n: 'c'})-[:E]->(:T {n: 'a'})-[:E]->(:T {n: 'b'})<-[:F]-(:T {n: 'a'}) "
       "CALL apoc.convert.toTree([p]) YIELD value "
       "RETURN size(split(apoc.convert.toJson(value), '\"_id\"')) - 1, value.n",
       R"([33, "c"])"},
      // A single node; labels joined in stored order.
      {f,
       "MATCH p = (:Leaf) CALL apoc.convert.toTree([p]) YIELD value "
       "RETURN value._type, keys(value)",
       R"(["T:Leaf", ["_id", "_type", "n"]])"},
      // Types lower-cased with full Unicode case mapping.
      {{"CREATE (:U {n: 1})-[:`ÄRGER`]->(:U {n: 2})"},
       "MATCH p = (:U {n: 1})-->() CALL apoc.convert.toTree([p]) YIELD value RETURN keys(value)",
       R"([["_id", "_type", "n", "ärger"]])"},
  });
}

TEST(ApocTrees, StoreSuppliesTheNodeMaps) {
  run_cases({
      // Stored properties named _id or like a key: the property replaces the generated entry,
      // the child list replaces the property.
      {{"CREATE (:S {_id: 'mine', knows: 'x'})-[:KNOWS]->(:S {n: 2})"},
       "MATCH p = (:S {_id: 'mine'})-->() CALL apoc.convert.toTree([p]) YIELD value "
       "RETURN value._id, [x IN value.knows | x.n]",
       R"(["mine", [2]])"},
      // Labels and properties come from the store as it is now, not from the matched path.
      {{"CREATE (:S {n: 1})-[:R]->(:S {n: 2})"},
       "MATCH p = (s:S {n: 1})-->() SET s.n = 10, s:Extra "
       "WITH p CALL apoc.convert.toTree([p]) YIELD value RETURN value.n, value._type",
       R"([10, "S:Extra"])"},
      // A node deleted after the match is an empty map that keeps its child lists.
      {{"CREATE (:C {n: 1})-[:NEXT]->(:C {n: 2})-[:NEXT]->(:C {n: 3})"},
       "MATCH p = (first:C {n: 1})-[:NEXT*2]->() DETACH DELETE first "
       "WITH p CALL apoc.convert.toTree([p]) YIELD value "
       "RETURN keys(value), value.next[0].n, value.next[0].next[0].n",
       R"([["next"], 2, 3])"},
  });
}

TEST(ApocTrees, ArgumentsOfTheWrongKind) {
  const auto f = kNodeListFixture;
  run_cases({
      {f, "CALL apoc.convert.toTree(null) YIELD value RETURN value", ""},
      {f, "CALL apoc.convert.toTree([]) YIELD value RETURN value", ""},
      {f, "MATCH (n:C) WITH collect(n) AS ns CALL apoc.convert.toTree(ns) YIELD value RETURN value",
       ""},
      {f, "CALL apoc.convert.toTree() YIELD value RETURN value",
       "error: semantic error: apoc.convert.toTree is missing argument 1"},
      {f, "CALL apoc.paths.toJsonTree() YIELD value RETURN value",
       "error: semantic error: apoc.paths.toJsonTree is missing argument 1"},
      // A failing flag ends the call; a third argument is never evaluated.
      {f,
       "MATCH p = (:C {n: 1})-->() CALL apoc.convert.toTree([p], 1 / 0) YIELD value "
       "RETURN value.n",
       "error: type error: division by zero"},
      {f,
       "MATCH p = (:C {n: 1})-->() CALL apoc.convert.toTree([p], true, 1 / 0) YIELD value "
       "RETURN value.n",
       "[1]"},
      // Without input rows nothing is evaluated, not even the missing argument.
      {f, "MATCH (n:Nobody) CALL apoc.convert.toTree() YIELD value RETURN value", ""},
  });
}

}  // namespace
