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

// One statement after a setup: its rows or error, what it created, and a read afterwards that
// shows what the graph holds (after a failure: exactly what the setup wrote).
struct StatementCase {
  const char* what;
  std::vector<const char*> setup;
  const char* statement;
  const char* rows_or_error;
  std::uint64_t nodes_created;
  std::uint64_t relationships_created;
  const char* check;
  const char* check_rows;
};

void run_cases(const std::vector<StatementCase>& cases) {
  for (const StatementCase& c : cases) {
    core::GraphStore graph;
    for (const char* setup : c.setup) ASSERT_EQ(run(graph, setup).error, "") << c.what;
    const Outcome o = run(graph, c.statement);
    EXPECT_EQ(o.error.empty() ? o.rows : o.error, c.rows_or_error) << c.what;
    EXPECT_EQ(o.stats.nodes_created, c.nodes_created) << c.what;
    EXPECT_EQ(o.stats.relationships_created, c.relationships_created) << c.what;
    EXPECT_EQ(run(graph, c.check).rows, c.check_rows) << c.what;
  }
}

TEST(WriteStatements, MergeMatchesTheWholePatternOrCreatesIt) {
  const char* kTwoYs = "CREATE (x:X), (:Y {k: 2}), (y3:Y {k: 3}) CREATE (x)-[:R]->(y3)";
  const char* kRels = "MATCH ()-[r]->() RETURN count(r) AS c";
  const char* kNodes = "MATCH (n) RETURN count(n) AS c";
  run_cases({
      {"bound start: the existing relationship is found, not the first :Y",
       {kTwoYs},
       "MATCH (x:X) MERGE (x)-[:R]->(y:Y) RETURN y.k AS k",
       "(3;)",
       0,
       0,
       kRels,
       "(1;)"},
      {"bound start without the relationship: a new :Y, not an existing one",
       {"CREATE (:X), (:Y {k: 2})"},
       "MATCH (x:X) MERGE (x)-[:R]->(y:Y) RETURN y.k AS k",
       "(null;)",
       1,
       1,
       "MATCH (y:Y) RETURN count(y) AS c",
       "(2;)"},
      {"unbound ends that exist apart: the whole pattern is created",
       {"CREATE (:A {id: 1}), (:B {id: 2})"},
       "MERGE (a:A {id: 1})-[:T]->(b:B {id: 2}) RETURN a.id AS a, b.id AS b",
       "(1;2;)",
       2,
       1,
       kNodes,
       "(4;)"},
      {"unbound ends, connected: found",
       {"CREATE (:A {id: 1})-[:T]->(:B {id: 2}), (:A {id: 1})"},
       "MERGE (a:A {id: 1})-[:T]->(b:B {id: 2}) RETURN b.id AS b",
       "(2;)",
       0,
       0,
       kNodes,
       "(3;)"},
      {"incoming, both bound: found",
       {"CREATE (:A)-[:T]->(:B)"},
       "MATCH (a:A), (b:B) MERGE (b)<-[:T]-(a) RETURN count(*) AS c",
       "(1;)",
       0,
       0,
       kRels,
       "(1;)"},
      {"undirected, both bound: found against its direction",
       {"CREATE (:A)-[:T]->(:B)"},
       "MATCH (a:A), (b:B) MERGE (b)-[:T]-(a) RETURN count(*) AS c",
       "(1;)",
       0,
       0,
       kRels,
       "(1;)"},
      {"three nodes and two relationships, created whole",
       {},
       "MERGE (a:A)-[:T]->(b:B)-[:U]->(c:C) RETURN a IS NULL AS a, b IS NULL AS b, c IS NULL AS c",
       "(false;false;false;)",
       3,
       2,
       "MATCH (:A)-[:T]->(:B)-[:U]->(:C) RETURN count(*) AS c",
       "(1;)"},
      {"three nodes and two relationships, found whole",
       {"MERGE (a:A)-[:T]->(b:B)-[:U]->(c:C)"},
       "MERGE (a:A)-[:T]->(b:B)-[:U]->(c:C) RETURN c IS NULL AS c",
       "(false;)",
       0,
       0,
       kNodes,
       "(3;)"},
      {"a path only partly there is created whole",
       {"CREATE (:A)-[:T]->(:B)"},
       "MERGE (a:A)-[:T]->(b:B)-[:U]->(c:C)",
       "",
       3,
       2,
       "MATCH (a:A) RETURN count(a) AS c",
       "(2;)"},
      {"bound middle node: the unbound ends are new",
       {"CREATE (:A)-[:T]->(:B)"},
       "MATCH (b:B) MERGE (a:A)-[:T]->(b)-[:U]->(c:C)",
       "",
       2,
       2,
       "MATCH (:A)-[:T]->(b:B)-[:U]->(:C) RETURN count(*) AS c",
       "(2;)"},
      {"one relationship is not used twice",
       {"CREATE (s:S)-[:T]->(s)"},
       "MATCH (s:S) MERGE (s)-[:T]->(s)-[:T]->(s)",
       "",
       0,
       2,
       kRels,
       "(3;)"},
      {"comma-separated parts are one pattern",
       {"CREATE (:A)"},
       "MERGE (a:A), (b:B) RETURN b IS NULL AS b",
       "(false;)",
       2,
       0,
       kNodes,
       "(3;)"},
      {"relationship properties compare like node properties: 1 = 1.0",
       {"CREATE (:A)-[:T {w: 1}]->(:B)"},
       "MATCH (a:A), (b:B) MERGE (a)-[r:T {w: 1.0}]->(b) RETURN r.w AS w",
       "(1;)",
       0,
       0,
       kRels,
       "(1;)"},
      {"a relationship property that differs is created",
       {"CREATE (:A)-[:T {w: 1}]->(:B)"},
       "MATCH (a:A), (b:B) MERGE (a)-[r:T {w: 2}]->(b) RETURN r.w AS w",
       "(2;)",
       0,
       1,
       kRels,
       "(2;)"},
  });
}

// A relationship's ends come from whatever form the row holds them in: a scanned node, a node
// created earlier in the same pattern or clause, one taken out of a list or a map, one bound
// by a hash join, one end used twice.
TEST(WriteStatements, CreatedRelationshipsJoinTheEndsTheRowsHold) {
  const char* kEnds =
      "MATCH (a)-[r:T]->(b) RETURN coalesce(a.v, -1) AS a, coalesce(b.v, -1) AS b ORDER BY a, b";
  run_cases({
      {"scanned ends", {"CREATE (:N {v: 1}), (:N {v: 2})"},
       "MATCH (a:N), (b:N) WHERE a.v < b.v CREATE (a)-[:T]->(b)", "", 0, 1, kEnds, "(1;2;)"},
      {"ends joined on an expression", {"UNWIND range(1, 4) AS i CREATE (:N {v: i})"},
       "MATCH (a:N), (b:N) WHERE b.v = a.v + 1 CREATE (b)<-[:T]-(a)", "", 0, 3, kEnds,
       "(1;2;)(2;3;)(3;4;)"},
      {"ends created earlier in the clause", {},
       "CREATE (a:N {v: 1}), (b:N {v: 2}) CREATE (a)-[:T]->(b)-[:T]->(a)", "", 2, 2, kEnds,
       "(1;2;)(2;1;)"},
      {"ends out of a list and a map", {"CREATE (:N {v: 1}), (:N {v: 2})"},
       "MATCH (n:N) WITH collect(n) AS ns UNWIND ns AS a WITH a, {m: a} AS m "
       "WITH a, m.m AS b CREATE (a)-[:T]->(b)",
       "", 0, 2, kEnds, "(1;1;)(2;2;)"},
      {"one end twice, beside a new node", {"CREATE (:N {v: 1})"},
       "MATCH (a:N) CREATE (a)-[:T]->(a)-[:T]->(:M)", "", 1, 2, kEnds, "(1;-1;)(1;1;)"},
  });
}

// A created relationship bound to a variable is the value its record gives, with properties or
// without (one made from its ends and type), row by row and in batches, with a dynamic type; and
// a map projection of a relationship without properties is empty.
TEST(WriteStatements, CreatedRelationshipsAreTheValuesTheirRecordsGive) {
  struct Case {
    const char* statement;
    const char* rows;
  };
  const Case cases[] = {
      {"UNWIND range(1, 3) AS i MATCH (h:H) CREATE (h)-[r:T]->(:X {i: i}) "
       "RETURN type(r), startNode(r) = h, endNode(r).i, properties(r), r{.*}",
       "('T';true;1;{};{};)('T';true;2;{};{};)('T';true;3;{};{};)"},
      {"UNWIND range(1, 2) AS i MATCH (h:H) CREATE (:X {i: i})-[r:U {w: i}]->(h) "
       "RETURN type(r), startNode(r).i, endNode(r) = h, r.w, r{.*}",
       "('U';1;true;1;{w: 1};)('U';2;true;2;{w: 2};)"},
      {"MATCH (h:H) CREATE (h)-[r:$('D')]->(h) RETURN type(r), properties(r)", "('D';{};)"},
      {"MATCH (h:H)-[r:T]->(x) WITH r ORDER BY endNode(r).i RETURN r{.*}, type(r)",
       "({};'T';)({};'T';)({};'T';)"},
  };
  core::GraphStore graph;
  run(graph, "CREATE (:H)");
  for (const Case& c : cases) {
    const Outcome out = run(graph, c.statement);
    EXPECT_EQ(out.error, "") << c.statement;
    EXPECT_EQ(out.rows, c.rows) << c.statement;
  }
}

TEST(WriteStatements, NullBoundNodesFailBeforeAnyWrite) {
  const char* kGraph = "CREATE (:N {v: 1})";
  const char* kAll = "MATCH (n) OPTIONAL MATCH (n)-[r]->() RETURN count(n) AS n, count(r) AS r";
  run_cases({
      {"MERGE on a null node",
       {kGraph},
       "OPTIONAL MATCH (a:Nope) MERGE (a)-[r:T]->(b) RETURN a, b",
       "runtime error: MERGE cannot use variable 'a': it is null",
       0,
       0,
       kAll,
       "(1;0;)"},
      {"MERGE: only the second row is null",
       {kGraph},
       "UNWIND [1, 2] AS i OPTIONAL MATCH (a:N {v: i}) MERGE (a)-[:T]->(:M)",
       "runtime error: MERGE cannot use variable 'a': it is null",
       0,
       0,
       kAll,
       "(1;0;)"},
      {"CREATE on a null node",
       {kGraph},
       "OPTIONAL MATCH (a:Nope) CREATE (a)-[:T]->(b)",
       "runtime error: CREATE cannot use variable 'a': it is null",
       0,
       0,
       kAll,
       "(1;0;)"},
      {"CREATE: only the second row is null, behind a new node",
       {kGraph},
       "UNWIND [1, 2] AS i OPTIONAL MATCH (a:N {v: i}) CREATE (:M)-[:T]->(a)",
       "runtime error: CREATE cannot use variable 'a': it is null",
       0,
       0,
       kAll,
       "(1;0;)"},
      {"CREATE between two bound nodes, one null",
       {kGraph},
       "MATCH (a:N) OPTIONAL MATCH (b:Nope) CREATE (a)-[:T]->(b)",
       "runtime error: CREATE cannot use variable 'b': it is null",
       0,
       0,
       kAll,
       "(1;0;)"},
      {"SET n += a number is refused like SET n = 5",
       {kGraph},
       "MATCH (n:N) SET n += 5",
       "type error: expected map for properties, got INTEGER",
       0,
       0,
       "MATCH (n:N) RETURN n.v AS v",
       "(1;)"},
  });
}

TEST(WriteStatements, EntityFunctionsAnswerForWrittenEntities) {
  run_cases({
      {"type() of a created relationship",
       {},
       "CREATE (a)-[r:T]->(b) RETURN type(r) AS t, id(r) AS i",
       "('T';0;)",
       2,
       1,
       "MATCH ()-[r]->() RETURN type(r) AS t",
       "('T';)"},
      {"id() of a created node",
       {},
       "CREATE (a) RETURN id(a) AS i, elementId(a) AS e",
       "(0;'0';)",
       1,
       0,
       "MATCH (n) RETURN id(n) AS i",
       "(0;)"},
      {"id() after SET",
       {"CREATE ({v: 1})"},
       "MATCH (n {v: 1}) SET n.x = 1 RETURN id(n) AS i",
       "(0;)",
       0,
       0,
       "MATCH (n) RETURN n.x AS x",
       "(1;)"},
      {"id() and type() after MERGE",
       {},
       "MERGE (a:A)-[r:T]->(b) RETURN id(a) AS a, type(r) AS t",
       "(0;'T';)",
       2,
       1,
       "MATCH (a:A)-[r]->() RETURN id(a) AS a, type(r) AS t",
       "(0;'T';)"},
      {"entity functions of null",
       {},
       "RETURN id(null) AS i, type(null) AS t, elementId(null) AS e",
       "(null;null;null;)",
       0,
       0,
       "MATCH (n) RETURN count(n) AS c",
       "(0;)"},
      {"id() of a number",
       {},
       "RETURN id(1) AS i",
       "type error: id() requires a node or relationship, got INTEGER",
       0,
       0,
       "MATCH (n) RETURN count(n) AS c",
       "(0;)"},
  });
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

// Each level of a deep FOREACH runs on a copy of its own level, lending the levels below from
// the plan: the plan must come out of a run unchanged, so running it again writes the same again.
TEST(WriteStatements, DeeplyNestedForEachRunsEveryLevelAndLeavesThePlanReusable) {
  constexpr int kDepth = 200;
  std::string text = "UNWIND [1, 2] AS r WITH r, 0 AS v0 ";
  for (int i = 1; i <= kDepth; ++i) {
    const std::string v = "v" + std::to_string(i);
    text += "FOREACH (" + v + " IN [v" + std::to_string(i - 1) + " + 1] | CREATE (:D {d: " + v +
            ", r: r}) ";
  }
  text += std::string(kDepth, ')') + " RETURN r";
  core::GraphStore graph;
  {
    eval::QueryContext context;
    eval::QueryContextGuard guard(context);
    const executor::CompiledQuery compiled = executor::compile_query(text, graph);
    for (int pass = 1; pass <= 2; ++pass) {
      SCOPED_TRACE(pass);
      const executor::QueryResult result = executor::run_plan(compiled.plan, graph);
      EXPECT_EQ(result.records.size(), 2u);
      EXPECT_EQ(context.statistics.nodes_created, std::uint64_t{2} * kDepth * pass);
    }
  }
  // Every level wrote once per input row and pass, from the value the level above it bound.
  EXPECT_EQ(run(graph,
                "MATCH (n:D) RETURN n.r AS r, count(*) AS c, count(DISTINCT n.d) AS k, "
                "sum(n.d) AS s ORDER BY r")
                .rows,
            "(1;400;200;40200;)(2;400;200;40200;)");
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
// Expressions that bind names of their own (comprehensions, reduce, quantifiers, pattern
// comprehensions) in every clause that evaluates one, the batched CREATE paths included.
TEST(WriteStatements, ExpressionsWithTheirOwnVariablesInEveryClause) {
  struct Case {
    const char* statement;
    const char* rows;
  };
  const Case cases[] = {
      {"CREATE (n:Doc {body: [i IN range(1, 3) | i]}) RETURN n.body", "([1, 2, 3];)"},
      {"CREATE (:Doc {body: reduce(s = '', i IN range(1, 3) | s + 'x')}) WITH 1 AS one "
       "MATCH (d:Doc) RETURN d.body",
       "('xxx';)"},
      {"UNWIND [1, 2] AS u CREATE (n:Doc {body: [i IN range(1, u) | i * u]}) RETURN n.body",
       "([1];)([2, 4];)"},
      {"UNWIND [1, 2] AS u CREATE (n:Doc {ok: all(i IN range(1, u) WHERE i > 0), "
       "some: any(j IN [u] WHERE j = 2)}) RETURN n.ok, n.some",
       "(true;false;)(true;true;)"},
      {"MATCH (a:P {k: 1}) CREATE (a)-[r:R {w: [x IN range(1, 2) | x * 10]}]->"
       "(:Q {near: [(a)-->(o) | o.k]}) RETURN r.w",
       "([10, 20];)"},
      {"MATCH (a:P {k: 1}) CREATE (a)-[:R]->(q:Q {near: [(a)-->(o) | o.k]}) RETURN q.near",
       "([2];)"},
      {"MERGE (m:M {v: reduce(t = 0, z IN [1, 2, 3] | t + z)}) ON CREATE SET m.c = [q IN [1] | q] "
       "RETURN m.v, m.c",
       "(6;[1];)"},
      {"MATCH (n:P) SET n.l = [p IN [(n)-->(o) | o.k] | p] RETURN n.k, n.l ORDER BY n.k",
       "(1;[2];)(2;[];)"},
      {"MATCH (n:P) REMOVE n:$(head([l IN ['P'] | l])) RETURN count(n)", "(2;)"},
      {"FOREACH (v IN [1, 2] | CREATE (:F {s: [w IN range(1, v) | w]})) WITH 1 AS one "
       "MATCH (f:F) RETURN f.s ORDER BY size(f.s)",
       "([1];)([1, 2];)"},
      {"CALL apoc.create.node([l IN ['A'] | l], {k: [i IN [1] | i]}) YIELD node RETURN node.k",
       "([1];)"},
      {"MATCH (n:P) RETURN n.k ORDER BY reduce(a = 0, i IN [n.k] | a - i) "
       "LIMIT reduce(a = 0, i IN [1] | a + i)",
       "(2;)"},
      {"MATCH (n:P) RETURN n.k ORDER BY n.k SKIP size([i IN [1] | i])", "(2;)"},
  };
  for (const Case& c : cases) {
    core::GraphStore graph;
    ASSERT_EQ(run(graph, "CREATE (:P {k: 1})-[:R]->(:P {k: 2})").error, "");
    const Outcome o = run(graph, c.statement);
    EXPECT_EQ(o.error, "") << c.statement;
    EXPECT_EQ(o.rows, c.rows) << c.statement;
  }
}

// CREATE p = (…) binds the path it made.
TEST(WriteStatements, CreateBindsANamedPath) {
  core::GraphStore graph;
  EXPECT_EQ(run(graph, "CREATE p = (a:X)-[:K]->(b:Y) RETURN length(p), nodes(p)[0] = a").rows,
            "(1;true;)");
  const Outcome o = run(graph,
                        "MATCH (x:X) CREATE p = (x)-[:K]->(:Y)<-[r:K]-(c), q = (:Z) "
                        "RETURN length(p), relationships(p)[1] = r, nodes(p)[2] = c, length(q)");
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.rows, "(2;true;true;0;)");
  EXPECT_EQ(o.stats.nodes_created, 3u);
  EXPECT_NE(run(graph, "CREATE p = (a:X) CREATE p = (b:Y)").error, "");
}

}  // namespace lumivale::cypher
