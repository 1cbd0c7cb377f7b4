// Node merging, cloning, subgraph copies, extraction and collapse through whole statements on one
// small graph (two labelled nodes with parallel relationships between them, a loop, a third node
// pointing in, properties on both kinds): the nodes and relationships after each call, which ids
// are new, the counters, the arguments of the wrong kind, and the refusal of a read transaction.
#include <gtest/gtest.h>

#include "tests/apoc/update_cases.h"

using namespace lumivale::cypher::testing::apoc_updates;

namespace {

// Nodes a 0, b 1, c 2; relationships 0 and 1 a -> b (T), 2 a loop on b (L), 3 c -> b (U).
const char* const kGraph =
    "CREATE (a:A:X {n: 'a', k: 1})-[:T {w: 1}]->(b:B {n: 'b', k: [2, 3]}), "
    "(a)-[:T {w: 2}]->(b), (b)-[:L {w: 3}]->(b), (:C {n: 'c'})-[:U]->(b)";
const char* const kNodes = "MATCH (x) RETURN id(x), labels(x), properties(x) ORDER BY id(x)";
const char* const kEdges =
    "MATCH (x)-[r]->(y) RETURN id(r), type(r), id(x), id(y), properties(r) ORDER BY id(r)";
const char* const kMergeAB =
    "MATCH (a:A), (b:B) CALL apoc.refactor.mergeNodes([a, b]) YIELD node RETURN id(node)";

TEST(ApocRefactorNodes, MergeNodes) {
  run_cases({
      // b's loop and its relationships with a end as loops on a, c's relationship points at a,
      // every one of them new; b's label and properties combine into a.
      {{kGraph}, kMergeAB, "[0]",
       "nodes_deleted=1 relationships_created=5 relationships_deleted=5 properties_set=2 "
       "labels_added=1",
       kEdges,
       "[5, \"T\", 0, 0, {w: 1}] [6, \"T\", 0, 0, {w: 2}] [7, \"U\", 2, 0, {}] "
       "[8, \"L\", 0, 0, {w: 3}]"},
      {{kGraph}, kMergeAB, "[0]", nullptr, kNodes,
       R"([0, ["A", "X", "B"], {k: [1, 2, 3], n: ["a", "b"]}] [2, ["C"], {n: "c"}])"},
      // One node, or the target listed again: nothing changes. A repeat is merged once.
      {{kGraph},
       "MATCH (a:A) CALL apoc.refactor.mergeNodes([a, a, 5]) YIELD node RETURN id(node)", "[0]",
       ""},
      {{kGraph},
       "MATCH (a:A), (b:B) CALL apoc.refactor.mergeNodes([b, a, a]) YIELD node "
       "RETURN labels(node), node.k, node.n",
       R"([["B", "A", "X"], [2, 3, 1], ["b", "a"]])",
       "nodes_deleted=1 relationships_created=2 relationships_deleted=2 properties_set=2 "
       "labels_added=2"},
      // Not a list, or a list without nodes: no row.
      {{kGraph}, "MATCH (a:A) CALL apoc.refactor.mergeNodes(a) YIELD node RETURN node", "", ""},
      {{kGraph}, "CALL apoc.refactor.mergeNodes([1, null]) YIELD node RETURN node", "", ""},
      {{}, "CALL apoc.refactor.mergeNodes()",
       "error: semantic error: apoc.refactor.mergeNodes is missing argument 1"},
  });
  // The policy texts are exact bytes; anything unknown combines.
  struct Policy {
    const char* config;
    const char* properties;
    const char* counters;
  };
  const Policy policies[] = {
      {"{properties: 'discard'}", R"([{k: 1, n: "a"}])",
       "nodes_deleted=1 relationships_created=5 relationships_deleted=5 labels_added=1"},
      {"{properties: 'override'}", R"([{k: [2, 3], n: "b"}])", nullptr},
      {"{properties: 'overwrite'}", R"([{k: [2, 3], n: "b"}])", nullptr},
      {"{properties: 'Discard'}", R"([{k: [1, 2, 3], n: ["a", "b"]}])", nullptr},
      {"{properties: 1}", R"([{k: [1, 2, 3], n: ["a", "b"]}])", nullptr},
      {"'discard'", R"([{k: [1, 2, 3], n: ["a", "b"]}])", nullptr},
  };
  for (const Policy& policy : policies) {
    const std::string query =
        std::string("MATCH (a:A), (b:B) CALL apoc.refactor.mergeNodes([a, b], ") + policy.config +
        ") YIELD node RETURN properties(node)";
    run_case({{kGraph}, query.c_str(), policy.properties, policy.counters});
  }
}

TEST(ApocRefactorNodes, CloneNodes) {
  run_cases({
      // Labels in order and properties are copied; with relationships the outgoing copies come
      // first; the originals stay.
      {{kGraph},
       "MATCH (a:A) CALL apoc.refactor.cloneNodes([a], true) YIELD input, output, error "
       "RETURN input, id(output), labels(output), properties(output), error",
       R"([0, 3, ["A", "X"], {k: 1, n: "a"}, null])", "nodes_created=1 relationships_created=2",
       kEdges,
       "[0, \"T\", 0, 1, {w: 1}] [1, \"T\", 0, 1, {w: 2}] [2, \"L\", 1, 1, {w: 3}] "
       "[3, \"U\", 2, 1, {}] [4, \"T\", 3, 1, {w: 1}] [5, \"T\", 3, 1, {w: 2}]"},
      // A loop gives one relationship from the copy and one to it; the skip list drops keys.
      {{kGraph},
       "MATCH (b:B) CALL apoc.refactor.cloneNodes([b], true, ['k', 1]) YIELD output "
       "RETURN properties(output)",
       R"([{n: "b"}])", "nodes_created=1 relationships_created=5",
       "MATCH (x)-[r]->(y) WHERE id(r) > 3 RETURN id(r), type(r), id(x), id(y) ORDER BY id(r)",
       "[4, \"L\", 3, 1] [5, \"T\", 0, 3] [6, \"T\", 0, 3] [7, \"L\", 1, 3] [8, \"U\", 2, 3]"},
      // A node listed twice is cloned twice; only true copies relationships.
      {{kGraph},
       "MATCH (a:A) CALL apoc.refactor.cloneNodes([a, 'a', a], 1) YIELD input, output "
       "RETURN input, id(output)",
       "[0, 3] [0, 4]", "nodes_created=2"},
      {{kGraph}, "CALL apoc.refactor.cloneNodes(null) YIELD output RETURN output", "", ""},
  });
}

TEST(ApocRefactorNodes, CloneSubgraph) {
  const char* copies = "MATCH (x)-[r]->(y) WHERE id(r) > 3 RETURN type(r), id(x), id(y), "
                       "properties(r) ORDER BY id(r)";
  run_cases({
      // Relationships between copied nodes only, found from the sources' outgoing lists.
      {{kGraph},
       "MATCH (n) WHERE n:A OR n:B WITH n ORDER BY id(n) WITH collect(n) AS ns "
       "CALL apoc.refactor.cloneSubgraph(ns, null, 1 / 0) YIELD input, output, error "
       "RETURN input, id(output), properties(output), error",
       R"([0, 3, {k: 1, n: "a"}, null] [1, 4, {k: [2, 3], n: "b"}, null])",
       "nodes_created=2 relationships_created=3", copies,
       R"(["T", 3, 4, {w: 1}] ["T", 3, 4, {w: 2}] ["L", 4, 4, {w: 3}])"},
      // A node listed twice is copied once but brings its outgoing relationships twice.
      {{kGraph},
       "MATCH (b:B) CALL apoc.refactor.cloneSubgraph([b, b]) YIELD input RETURN input", "[1]",
       "nodes_created=1 relationships_created=2", copies,
       R"(["L", 3, 3, {w: 3}] ["L", 3, 3, {w: 3}])"},
      // Given relationships are copied as often as listed, when both ends were copied.
      {{kGraph},
       "MATCH (a:A)-[r:T {w: 1}]->(b:B), (:C)-[u:U]->() "
       "CALL apoc.refactor.cloneSubgraph([a, b], [r, r, u, a]) YIELD input RETURN input",
       "[0] [1]", "nodes_created=2 relationships_created=2", copies,
       R"(["T", 3, 4, {w: 1}] ["T", 3, 4, {w: 1}])"},
      {{kGraph},
       "MATCH ()-[r:T]->() CALL apoc.refactor.cloneSubgraph([], [r]) YIELD input RETURN input",
       "", ""},
      // Paths: their nodes once each, their relationships as often as the paths hold them.
      {{kGraph},
       "MATCH p = (:A)-[:T {w: 1}]->() WITH collect(p) AS ps "
       "CALL apoc.refactor.cloneSubgraphFromPaths(ps + ps + [1]) YIELD input RETURN input",
       "[0] [1]", "nodes_created=2 relationships_created=2", copies,
       R"(["T", 3, 4, {w: 1}] ["T", 3, 4, {w: 1}])"},
      {{kGraph},
       "MATCH p = (:A)-[:T {w: 1}]->() "
       "CALL apoc.refactor.cloneSubgraphFromPaths(p) YIELD input RETURN input",
       "", ""},
      // The copy map belongs to one input row.
      {{kGraph},
       "UNWIND [1, 2] AS i MATCH (a:A) CALL apoc.refactor.cloneSubgraph([a, a]) YIELD output "
       "RETURN id(output)",
       "[3] [4]", "nodes_created=2"},
      {{}, "CALL apoc.refactor.cloneSubgraphFromPaths()",
       "error: semantic error: apoc.refactor.cloneSubgraphFromPaths is missing argument 1"},
  });
}

TEST(ApocRefactorNodes, ExtractNode) {
  run_cases({
      // source -[argument 4]-> new node -[argument 3]-> target; the node takes the properties.
      {{kGraph},
       "MATCH ()-[r:T {w: 1}]->() CALL apoc.refactor.extractNode(r, 'Mid', 'OUT', 'IN') "
       "YIELD input, output, error RETURN input, id(output), labels(output), properties(output), "
       "error",
       "[0, 3, [], {w: 1}, null]", "nodes_created=1 relationships_created=2 relationships_deleted=1",
       "MATCH (x)-[r]->(y) WHERE id(r) = 0 OR id(r) > 3 RETURN type(r), id(x), id(y), "
       "properties(r) ORDER BY id(r)",
       R"(["IN", 0, 3, {}] ["OUT", 3, 1, {}])"},
      {{kGraph},
       "MATCH ()-[r:T]->() WITH r ORDER BY id(r) WITH collect(r) + [1] AS rs "
       "CALL apoc.refactor.extractNode(rs, [1, 'M'], 'OUT', 'IN') YIELD input, output "
       "RETURN input, labels(output), output.w",
       R"([0, ["1", "M"], 1] [1, ["1", "M"], 2])",
       "nodes_created=2 relationships_created=4 relationships_deleted=2"},
      // A type that is not a String: no row, no change; argument 4 is not looked at then.
      {{kGraph},
       "MATCH ()-[r:L]->() CALL apoc.refactor.extractNode(r, [], 1, 1 / 0) YIELD output "
       "RETURN output",
       "", ""},
      {{kGraph},
       "MATCH ()-[r:L]->() CALL apoc.refactor.extractNode(r, [], 'OUT', null) YIELD output "
       "RETURN output",
       "", ""},
      {{kGraph}, "MATCH ()-[r:L]->() CALL apoc.refactor.extractNode(r, [], 'OUT') RETURN 1",
       "error: semantic error: apoc.refactor.extractNode is missing argument 4"},
  });
}

TEST(ApocRefactorNodes, CollapseNode) {
  const char* through =
      "CREATE (:S {n: 's'})-[:IN {p: 'in', q: 1}]->(:M {p: 'node', q: 2, z: 3})"
      "-[:OUT {p: 'out', q: 3, y: 4}]->(:E {n: 'e'})";
  run_cases({
      // Incoming relationship's values, then the outgoing one's, then the node's.
      {{through},
       "MATCH (m:M) CALL apoc.refactor.collapseNode([m, 1], 'VIA') YIELD input, output, error "
       "RETURN input, type(output), startNode(output).n, endNode(output).n, properties(output), "
       "error",
       R"([1, "VIA", "s", "e", {p: "in", q: 1, y: 4, z: 3}, null])",
       "nodes_deleted=1 relationships_created=1 relationships_deleted=2",
       "MATCH (x)-[r]->(y) RETURN type(r), x.n, y.n", R"(["VIA", "s", "e"])"},
      // Anything but one incoming and one outgoing relationship: the message row, no change.
      {{kGraph},
       "MATCH (n) WITH n ORDER BY id(n) CALL apoc.refactor.collapseNode(n, 'VIA') "
       "YIELD input, output, error RETURN input, output, error",
       "[0, null, \"node has 0 incoming and 2 outgoing relationships \u2014 collapse needs "
       "exactly 1+1\"] [1, null, \"node has 4 incoming and 1 outgoing relationships \u2014 "
       "collapse needs exactly 1+1\"] [2, null, \"node has 0 incoming and 1 outgoing "
       "relationships \u2014 collapse needs exactly 1+1\"]",
       ""},
      // A lone loop would be bridged onto the node being deleted.
      {{"CREATE (m:M)-[:R]->(m)"},
       "MATCH (m:M) CALL apoc.refactor.collapseNode(m, 'VIA') YIELD error RETURN error",
       "[\"node has only a loop \u2014 collapse needs exactly 1+1\"]", "",
       "MATCH (m:M)-[r:R]->(m) RETURN count(r)", "[1]"},
      {{through},
       "MATCH (m:M) CALL apoc.refactor.collapseNode(m, null) YIELD output RETURN output", "",
       ""},
      {{through}, "MATCH (m:M) CALL apoc.refactor.collapseNode(m) YIELD output RETURN output",
       "error: semantic error: apoc.refactor.collapseNode is missing argument 2"},
  });
}

// What a refactoring makes is held to the constraints as CREATE and SET are.
TEST(ApocRefactorNodes, Constraints) {
  const char* unique = "CREATE CONSTRAINT c FOR (n:U) REQUIRE n.k IS UNIQUE";
  const char* taken = "error: graph error: constraint violation: node(0) already exists with "
                      "label `U` and property `k`";
  run_cases({
      {{unique, "CREATE (:U {k: 1}), (:V {k: 1})"},
       "MATCH (n:U) CALL apoc.refactor.cloneNodes([n]) YIELD output RETURN output", taken},
      {{unique, "CREATE (:U {k: 1}), (:V {k: 1})"},
       "CALL apoc.refactor.rename.label('V', 'U') YIELD total RETURN total", taken},
      {{unique, "CREATE (:U {k: 1}), (:V {k: 1})"},
       "CALL apoc.refactor.categorize('k', 'IN', true, 'U', 'k') RETURN 1", taken},
      // The target gains the label U while keeping its own k, which another U node holds.
      {{unique, "CREATE (:U {k: 1}), (:V {k: 2}), (:U {k: 2})"},
       "MATCH (u:U {k: 1}), (v:V) CALL apoc.refactor.mergeNodes([v, u], {properties: 'discard'}) "
       "YIELD node RETURN 1",
       "error: graph error: constraint violation: node(2) already exists with label `U` and "
       "property `k`"},
      {{"CREATE CONSTRAINT e FOR ()-[r:R]-() REQUIRE r.k IS NOT NULL", "CREATE ()-[:S]->()"},
       "MATCH ()-[r:S]->() CALL apoc.refactor.setType(r, 'R') YIELD output RETURN output",
       "error: graph error: constraint violation: relationship(1) of type `R` must have "
       "property `k`"},
  });
}

TEST(ApocRefactorNodes, ReadOnlyView) {
  expect_read_only_refusal({kGraph}, kMergeAB, kNodes);
  expect_read_only_refusal(
      {kGraph}, "MATCH (a:A) CALL apoc.refactor.cloneNodes([a]) YIELD output RETURN 1", kNodes);
  expect_read_only_refusal(
      {kGraph}, "MATCH (a:A) CALL apoc.refactor.cloneSubgraph([a]) YIELD output RETURN 1",
      kNodes);
  expect_read_only_refusal({kGraph},
                           "MATCH ()-[r:L]->() CALL apoc.refactor.extractNode(r, [], 'O', 'I') "
                           "YIELD output RETURN 1",
                           kEdges);
  expect_rollback_leaves_nothing({kGraph}, kMergeAB, kEdges);
}

}  // namespace
