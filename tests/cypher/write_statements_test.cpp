// Writing statements end to end over an in-memory store: parsed, planned, lowered and run, with
// the counters of each statement and the rows it returns.
#include <gtest/gtest.h>

#include <string>

#include "core/graph/constraints.h"
#include "core/graph/graph_store.h"
#include "cypher/cypher_error.h"
#include "cypher/executor/compile_query.h"
#include "cypher/executor/plan_execution.h"

namespace lumivale::cypher {
namespace {

struct Outcome {
  std::string rows;  // each record as (v1;v2;...)
  eval::QueryStatistics stats;
  std::string error;
};

Outcome run(core::GraphStore& graph, std::string_view text, bool shortcuts = true) {
  eval::QueryContext context;
  context.aggregation_shortcuts = shortcuts;
  eval::QueryContextGuard guard(context);
  Outcome out;
  try {
    executor::CompiledQuery compiled = executor::compile_query(text, graph);
    executor::QueryResult result = executor::run_plan(compiled.plan, graph);
    for (const auto& record : result.records) {
      out.rows += "(";
      for (const auto& v : record) out.rows += debug_value_text(v) + ";";
      out.rows += ")";
    }
  } catch (const CypherError& e) {
    out.error = e.what();
  }
  out.stats = context.statistics;
  return out;
}

TEST(WriteStatements, WritesSurviveLimitZeroAndWhereFalse) {
  for (const char* tail : {"WITH i LIMIT 0 RETURN i", "WITH i WHERE false RETURN i"}) {
    core::GraphStore graph;
    const Outcome o = run(graph, std::string("UNWIND [1, 2, 3, 4, 5, 6, 7, 8, 9, 10] AS i "
                                             "CREATE (:N {i: i}) ") +
                                     tail);
    EXPECT_EQ(o.error, "") << tail;
    EXPECT_EQ(o.rows, "") << tail;
    EXPECT_EQ(o.stats.nodes_created, 10u) << tail;
    EXPECT_EQ(o.stats.labels_added, 10u) << tail;
    EXPECT_EQ(o.stats.properties_set, 10u) << tail;
    EXPECT_EQ(graph.node_count(), 10u) << tail;
  }
}

TEST(WriteStatements, MergeNodeWithOnCreateAndOnMatch) {
  core::GraphStore graph;
  const Outcome o = run(graph,
                        "UNWIND [1, 1, 1] AS i MERGE (n:L {k: 1}) ON CREATE SET n.c = 0 "
                        "ON MATCH SET n.c = n.c + 1");
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.stats.nodes_created, 1u);
  EXPECT_EQ(o.stats.properties_set, 4u);
  EXPECT_EQ(run(graph, "MATCH (n:L) RETURN n.k AS k, n.c AS c").rows, "(1;2;)");
  EXPECT_EQ(run(graph, "UNWIND [] AS i MERGE (n:L {k: null}) RETURN n").error,
            "semantic error: MERGE does not support null property values");
  // 1.0 finds the node whose k is the integer 1.
  const Outcome again = run(graph, "MERGE (n:L {k: 1.0}) RETURN n.c AS c");
  EXPECT_EQ(again.rows, "(2;)");
  EXPECT_EQ(again.stats.nodes_created, 0u);
}

TEST(WriteStatements, MergeRelationshipsAndRouteCounts) {
  for (bool shortcuts : {true, false}) {
    core::GraphStore graph;
    EXPECT_EQ(run(graph, "UNWIND [1, 2, 3] AS i MERGE (:A {id: i})-[:T]->(:B {id: i})").error, "");
    EXPECT_EQ(run(graph, "MERGE (s:S) MERGE (s)-[:T]->(s)").error, "");
    EXPECT_EQ(run(graph, "MATCH ()-[r:T]->() RETURN count(r) AS c", shortcuts).rows, "(4;)");
    EXPECT_EQ(run(graph, "MATCH ()-[r:T]-() RETURN count(r) AS c", shortcuts).rows, "(7;)");
    // Found again, nothing created.
    const Outcome o = run(graph, "MERGE (s:S) MERGE (s)-[:T]->(s)");
    EXPECT_EQ(o.stats.relationships_created, 0u);
    EXPECT_EQ(o.stats.nodes_created, 0u);
  }
}

TEST(WriteStatements, MergeRelationshipMatchesStoredValuesExactly) {
  core::GraphStore graph;
  run(graph, "CREATE (:A)-[:T {w: 1}]->(:B)");
  const Outcome o =
      run(graph, "MATCH (a:A)-[:T]->(b:B) MERGE (a)-[r:T {w: 1.0}]->(b) RETURN r.w AS w");
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.stats.relationships_created, 1u);
  const Outcome back =
      run(graph, "MATCH (a:A)-[:T {w: 1}]->(b:B) MERGE (b)<-[r:T {w: 1}]-(a) RETURN r.w AS w");
  EXPECT_EQ(back.stats.relationships_created, 0u);
  // Both relationships (w 1 and w 1.0) match the MATCH; each row finds the integer one.
  EXPECT_EQ(back.rows, "(1;)(1;)");
}

TEST(WriteStatements, DeleteAndDetachDelete) {
  core::GraphStore graph;
  EXPECT_EQ(run(graph, "CREATE (a:X)-[:R {w: 1}]->(b:Y)").stats.relationships_created, 1u);
  EXPECT_NE(run(graph, "MATCH (a:X) DELETE a").error.find("still has edges attached"),
            std::string::npos);
  const Outcome d = run(graph, "MATCH (a:X) DETACH DELETE a");
  EXPECT_EQ(d.error, "");
  EXPECT_EQ(d.stats.nodes_deleted, 1u);
  EXPECT_EQ(d.stats.relationships_deleted, 1u);
  EXPECT_EQ(run(graph, "MATCH (n) RETURN count(*) AS c").rows, "(1;)");
}

TEST(WriteStatements, ForEachRunsTheBodyOncePerElement) {
  core::GraphStore graph;
  const Outcome f = run(graph, "FOREACH (i IN [1, 2, 3] | CREATE (:F {i: i}))");
  EXPECT_EQ(f.error, "");
  EXPECT_EQ(f.stats.nodes_created, 3u);
  EXPECT_EQ(run(graph, "MATCH (n:F) RETURN count(*) AS f").rows, "(3;)");
  const Outcome twice =
      run(graph, "UNWIND [1, 2] AS r FOREACH (x IN [1, 2, 3] | CREATE (:G {v: x, r: r})) RETURN r");
  EXPECT_EQ(twice.error, "");
  EXPECT_EQ(twice.rows, "(1;)(2;)");
  EXPECT_EQ(twice.stats.nodes_created, 6u);
  EXPECT_EQ(run(graph, "MATCH (n:G) RETURN sum(n.v) AS s, sum(n.r) AS t").rows, "(12;9;)");
  const Outcome none = run(graph, "UNWIND [1, 2] AS r FOREACH (x IN null | CREATE (:H)) RETURN r");
  EXPECT_EQ(none.rows, "(1;)(2;)");
  EXPECT_EQ(none.stats.nodes_created, 0u);
  const Outcome nested =
      run(graph, "FOREACH (a IN [1, 2] | FOREACH (b IN [10, 20] | CREATE (:K {v: a + b})))");
  EXPECT_EQ(nested.error, "");
  EXPECT_EQ(run(graph, "MATCH (n:K) RETURN collect(n.v) AS v").rows, "([11, 21, 12, 22];)");
}

TEST(WriteStatements, SetAndRemoveThroughThePlan) {
  core::GraphStore graph;
  run(graph, "CREATE (:P {a: 1, b: 2})");
  const Outcome s =
      run(graph, "MATCH (n:P) SET n.a = n.a + 10, n:Q REMOVE n.b RETURN n.a AS a, n.b AS b");
  EXPECT_EQ(s.error, "");
  EXPECT_EQ(s.rows, "(11;null;)");
  EXPECT_EQ(s.stats.properties_set, 2u);
  EXPECT_EQ(s.stats.labels_added, 1u);
  EXPECT_EQ(run(graph, "MATCH (n:Q) RETURN count(*) AS c").rows, "(1;)");
}

TEST(WriteStatements, ConstraintViolationThroughCreate) {
  core::GraphStore graph;
  graph.create_node_constraint("u", "P", "k", core::ConstraintKind::unique());
  const auto first = graph.create_node({"P"}, core::PropertyMap{{"k", 1}});
  EXPECT_EQ(run(graph, "CREATE (:P {k: 1.0})").error,
            "graph error: constraint violation: node(" + std::to_string(first) +
                ") already exists with label `P` and property `k`");
}

}  // namespace
}  // namespace lumivale::cypher
