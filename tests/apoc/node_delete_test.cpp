// apoc.nodes.delete through whole statements: which values give ids, the count with repeats,
// each node detach-deleted once with its relationships counted once, and the refusal of a read
// transaction.
#include <gtest/gtest.h>

#include "tests/apoc/update_cases.h"

using namespace lumivale::cypher::testing::apoc_updates;

namespace {

TEST(ApocNodesDelete, GathersAndDeletes) {
  const std::vector<const char*> pair = {"CREATE (a:X)-[:R]->(b:X), (a)-[:L]->(a), (b)-[:T]->(:Y)"};
  const char* left = "MATCH (n) RETURN labels(n)";
  run_cases({
      {pair,
       "MATCH (n:X) WITH collect(n) AS ns CALL apoc.nodes.delete(ns + ns + [1, null], 10) "
       "YIELD value RETURN value",
       "[4]", "nodes_deleted=2 relationships_deleted=3", left, R"([["Y"]])"},
      // One node, not in a list; a relationship or a number gives nothing; the batch size is
      // never evaluated.
      {pair, "MATCH (n:Y) CALL apoc.nodes.delete(n, 1 / 0) YIELD value RETURN value", "[1]",
       "nodes_deleted=1 relationships_deleted=1"},
      {pair, "MATCH ()-[r:R]->() CALL apoc.nodes.delete(r) YIELD value RETURN value", "[0]", ""},
      {pair, "UNWIND [null, 42] AS v CALL apoc.nodes.delete(v) YIELD value RETURN value",
       "[0] [0]", ""},
      // A node deleted earlier in the statement is counted as gathered but not deleted again.
      {pair,
       "MATCH (n:Y) DETACH DELETE n WITH n CALL apoc.nodes.delete([n]) YIELD value RETURN value",
       "[1]", "nodes_deleted=1 relationships_deleted=1"},
      {{}, "CALL apoc.nodes.delete()",
       "error: semantic error: apoc.nodes.delete is missing argument 1"},
  });
  const char* query = "MATCH (n:X) WITH collect(n) AS ns CALL apoc.nodes.delete(ns) YIELD value "
                      "RETURN value";
  expect_read_only_refusal(pair, query, "MATCH (n) RETURN count(n), size([()-->() | 1])");
  expect_rollback_leaves_nothing(pair, query, "MATCH (n) RETURN count(n), size([()-->() | 1])");
}

}  // namespace
