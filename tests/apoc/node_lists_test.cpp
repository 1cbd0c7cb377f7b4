// Procedures over a list of nodes: chaining them with new relationships, the cycles through them,
// and collapsing them into one virtual node.
#include <gtest/gtest.h>

#include "tests/apoc/node_list_fixture.h"
#include "tests/apoc/update_cases.h"

using namespace lumivale::cypher::testing::apoc_updates;
using lumivale::cypher::testing::kNodeListFixture;

namespace {

const std::vector<const char*> kThree = {"CREATE (:L {i: 1}), (:L {i: 2}), (:L {i: 3})"};
constexpr const char* kLinks =
    "MATCH (a)-[r]->(b) RETURN a.i, type(r), b.i ORDER BY a.i, b.i";

TEST(ApocNodeLists, LinkChainsTheListedNodes) {
  run_cases({
      {kThree, "MATCH (n:L) WITH n ORDER BY n.i WITH collect(n) AS ns "
               "CALL apoc.nodes.link(ns, 'NEXT') RETURN size(ns)",
       "[3]", "relationships_created=2", kLinks, R"([1, "NEXT", 2] [2, "NEXT", 3])"},
      // Non-nodes are skipped; a node twice in a row gets a loop; a second call doubles.
      {kThree,
       "MATCH (a:L {i: 1}), (b:L {i: 2}) CALL apoc.nodes.link([a, null, 'x', b, b], 'R') "
       "RETURN a.i",
       "[1]", "relationships_created=2", kLinks, R"([1, "R", 2] [2, "R", 2])"},
      {kThree,
       "UNWIND [1, 2] AS k MATCH (a:L {i: 1}), (b:L {i: 3}) CALL apoc.nodes.link([a, b], 'R') "
       "RETURN k",
       "[1] [2]", "relationships_created=2", kLinks, R"([1, "R", 3] [1, "R", 3])"},
      // Wrong kinds and short lists change nothing and pass the row on.
      {kThree, "MATCH (a:L {i: 1}) CALL apoc.nodes.link([a], 'R') RETURN a.i", "[1]", "", kLinks,
       ""},
      {kThree, "MATCH (n:L) WITH collect(n) AS ns CALL apoc.nodes.link(ns, 5) RETURN 1", "[1]", "",
       kLinks, ""},
      {kThree, "CALL apoc.nodes.link('abc', 'R') RETURN 1", "[1]", "", kLinks, ""},
      // Errors: the missing type, and a node the graph does not have (after the first pair).
      {kThree, "MATCH (a:L {i: 1}) CALL apoc.nodes.link([a]) RETURN 1",
       "error: semantic error: apoc.nodes.link is missing argument 2"},
      {kThree,
       "MATCH (a:L {i: 1}), (b:L {i: 2}), (c:L {i: 3}) DETACH DELETE c "
       "WITH a, b, c CALL apoc.nodes.link([a, b, c], 'R') RETURN 1",
       "error: graph error: target node node#2 not found"},
  });
  expect_read_only_refusal(kThree,
                           "MATCH (n:L) WITH collect(n) AS ns CALL apoc.nodes.link(ns, 'R') RETURN 1",
                           kLinks);
  expect_rollback_leaves_nothing(
      kThree, "MATCH (n:L) WITH collect(n) AS ns CALL apoc.nodes.link(ns, 'R') RETURN 1", kLinks);
}

// Paths shown as the names of their nodes.
#define CYCLES(list) \
  "MATCH (a:T {n: 'a'}), (b:T {n: 'b'}), (c:T {n: 'c'}), (d:Leaf) " \
  "CALL apoc.nodes.cycles(" list ") YIELD path RETURN [x IN nodes(path) | x.n]"

TEST(ApocNodeLists, CyclesThroughEachListedNode) {
  const auto f = kNodeListFixture;
  run_cases({
      // Through a: the parallel pair both ways, the triangle over either of a-b's relationships,
      // both orientations.
      {f, CYCLES("[a]"),
       R"([["a", "c", "b", "a"]] [["a", "c", "b", "a"]] [["a", "b", "a"]] [["a", "b", "c", "a"]] )"
       R"([["a", "b", "a"]] [["a", "b", "c", "a"]])"},
      // Per listed node; a leaf and a chain have none; other elements are skipped.
      {f, CYCLES("[d, 1, c]"),
       R"([["c", "b", "a", "c"]] [["c", "b", "a", "c"]] [["c", "a", "b", "c"]] )"
       R"([["c", "a", "b", "c"]])"},
      {f, "MATCH (n:C) WITH collect(n) AS ns CALL apoc.nodes.cycles(ns) YIELD path RETURN path",
       ""},
      // A configuration map changes nothing.
      {f,
       "MATCH (a:T {n: 'a'}) CALL apoc.nodes.cycles([a], {types: 'F', maxDepth: 1}) YIELD path "
       "RETURN count(path)",
       "[6]"},
      {f, "CALL apoc.nodes.cycles(5) YIELD path RETURN path", ""},
      {f, "CALL apoc.nodes.cycles() YIELD path RETURN path",
       "error: semantic error: apoc.nodes.cycles is missing argument 1"},
  });
  // Six relationships at most: a ring of six is found, a ring of seven is not.
  run_cases({
      {{"CREATE (s:Ring {n: 0})-[:X]->(:Ring)-[:X]->(:Ring)-[:X]->(:Ring)-[:X]->(:Ring)-[:X]->"
        "(:Ring)-[:X]->(s)"},
       "MATCH (s:Ring {n: 0}) CALL apoc.nodes.cycles([s]) YIELD path RETURN length(path)",
       "[6] [6]"},
      {{"CREATE (s:Ring {n: 0})-[:X]->(:Ring)-[:X]->(:Ring)-[:X]->(:Ring)-[:X]->(:Ring)-[:X]->"
        "(:Ring)-[:X]->(:Ring)-[:X]->(s)"},
       "MATCH (s:Ring {n: 0}) CALL apoc.nodes.cycles([s]) YIELD path RETURN length(path)", ""},
  });
}

TEST(ApocNodeLists, CollapseStandsOneVirtualNodeInForTheGroup) {
  const auto f = kNodeListFixture;
  run_cases({
      // Relationships inside the group give nothing; outgoing ones of each member first.
      {f,
       "MATCH (a:T {n: 'a'}), (b:T {n: 'b'}) CALL apoc.nodes.collapse([a, b]) "
       "YIELD from, rel, to RETURN labels(from), from.n, type(rel), labels(to), to.n, "
       "startNode(rel) = from, endNode(rel) = to, id(rel) > id(CASE WHEN from.n IS NULL "
       "THEN from ELSE to END)",
       R"([["T"], "c", "E", ["Collapsed"], null, true, true, true] )"
       R"([["Collapsed"], null, "E", ["T"], "c", true, true, true])"},
      {f,
       "MATCH (c:T {n: 'c'}) CALL apoc.nodes.collapse([c, c]) YIELD from, rel, to "
       "RETURN from.n, type(rel), to.n",
       R"([null, "E", "a"] [null, "G", "d"] ["b", "E", null] [null, "E", "a"] [null, "G", "d"] )"
       R"(["b", "E", null])"},
      // One collapsed node per input row, none for a row without nodes.
      {f,
       "UNWIND [['a'], [], ['b']] AS names MATCH (n:T) WHERE n.n IN names OR names = [] "
       "WITH names, [x IN collect(n) WHERE x.n IN names] AS ns "
       "CALL apoc.nodes.collapse(ns) YIELD from, to "
       "WITH names, CASE WHEN from.n IS NULL THEN from ELSE to END AS g "
       "RETURN names, count(DISTINCT id(g))",
       R"([["a"], 1] [["b"], 1])"},
      {f,
       "UNWIND [1, 2] AS k MATCH (a:T {n: 'a'}) CALL apoc.nodes.collapse([a]) YIELD from "
       "WITH k, from WHERE from.n IS NULL RETURN count(DISTINCT id(from))",
       "[2]"},
      {f, "CALL apoc.nodes.collapse([1, 'x', null]) YIELD from RETURN from", ""},
      {f, "CALL apoc.nodes.collapse('x') YIELD from RETURN from", ""},
      {f, "CALL apoc.nodes.collapse() YIELD from RETURN from",
       "error: semantic error: apoc.nodes.collapse is missing argument 1"},
      // Nothing is written.
      {f, "MATCH (n:C) WITH collect(n) AS ns CALL apoc.nodes.collapse(ns) YIELD rel RETURN count(*)",
       "[0]", "", "MATCH (n) RETURN count(n)", "[7]"},
  });
}

}  // namespace
