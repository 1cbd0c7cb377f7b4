// Subquery expressions (EXISTS, COUNT, COLLECT, pattern predicates, pattern comprehensions) over
// small stores: what they answer, that every route answers alike, and how their plans are kept.
#include <gtest/gtest.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/graph/sample_graphs.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "cypher/cypher_error.h"
#include "cypher/executor/compile_query.h"
#include "cypher/executor/plan_execution.h"
#include "cypher/operators/pipeline_par_run.h"
#include "cypher/subquery/existence_shortcut.h"
#include "cypher/subquery/subquery_plan_cache.h"
#include "cypher/subquery/subquery_runner.h"
#include "tests/cypher/arena_threads.h"

namespace lumivale::cypher {
namespace {

struct Outcome {
  std::string rows;  // each record as (v1;v2;...)
  std::string error;
};

Outcome run(core::GraphAccess& graph, std::string_view text, bool optimize = true,
            eval::ParameterMap parameters = {}, bool shortcuts = true) {
  eval::QueryContext context;
  context.optimize = optimize;
  context.aggregation_shortcuts = shortcuts;
  context.parameters = std::move(parameters);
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
  eval::reset_query_thread_state();
  return out;
}

std::string rows_of(core::GraphAccess& graph, std::string_view text, bool optimize = true) {
  const Outcome o = run(graph, text, optimize);
  EXPECT_EQ(o.error, "") << text;
  return o.rows;
}

// The small fixture: nodes 0..11 (label N, v = index), a triangle 0->1->2->0 of type A and a
// self-loop on 3 of type B.
core::GraphStore small_graph() {
  core::GraphStore graph;
  core::build_small_graph(graph);
  return graph;
}

TEST(SubqueryExpressions, AnswerPerOuterRow) {
  core::GraphStore graph = small_graph();
  struct Case {
    const char* query;
    const char* rows;
  };
  const Case cases[] = {
      // Pattern predicates and EXISTS over a pattern; an unknown type or label gives false.
      {"MATCH (a:N) WHERE a.v < 4 RETURN a.v, EXISTS { (a)-[:A]->() }, EXISTS { (a)-[:B]->(a) } "
       "ORDER BY a.v",
       "(0;true;false;)(1;true;false;)(2;true;false;)(3;true;true;)"},
      {"MATCH (a:N {v: 0}) RETURN EXISTS { (a)-[:NOPE]->() }, EXISTS { (a)-->(:NOPE) }",
       "(false;false;)"},
      // A self-loop is one relationship, counted once in either direction.
      {"MATCH (a:N {v: 3}) RETURN COUNT { (a)--(a) }, COUNT { (a)-->(a) }", "(1;1;)"},
      // The triangle: every corner reaches itself in three hops and in no fewer.
      {"MATCH (a:N) WHERE a.v < 3 RETURN a.v, COUNT { (a)-[:A*3]->(a) }, "
       "COUNT { (a)-[:A*1..2]->(a) } ORDER BY a.v",
       "(0;1;0;)(1;1;0;)(2;1;0;)"},
      // Full bodies: WHERE, WITH, aggregation, ORDER BY and LIMIT inside.
      {"MATCH (a:N {v: 0}) RETURN COLLECT { MATCH (a)-->(b) RETURN b.v ORDER BY b.v DESC }",
       "([5, 1];)"},
      {"MATCH (a:N {v: 4}) RETURN COLLECT { MATCH (a)-->(b) WITH b.v AS v WHERE v > 5 RETURN v }",
       "([6];)"},
      {"MATCH (a:N {v: 7}) RETURN COLLECT { MATCH (a)-[*1..2]->(b) RETURN count(*) }, "
       "COLLECT { MATCH (a)-->(b) RETURN b.v ORDER BY b.v LIMIT 1 }",
       "([5];[8];)"},
      {"MATCH (a:N {v: 0}) RETURN EXISTS { MATCH (a)-->(b) WHERE b.v > 4 RETURN b }, "
       "EXISTS { MATCH (a)-->(b) WHERE b.v > 5 RETURN b }",
       "(true;false;)"},
      // Comprehensions with a WHERE and a nested comprehension.
      {"MATCH (a:N {v: 4}) RETURN [(a)-->(b) WHERE b.v > 5 | b.v], "
       "[(a)-->(b) | [(b)-->(c) | c.v]]",
       "([6];[[7, 10], [7, 8]];)"},
      // A body that binds nothing new and a body over an unbound start.
      {"MATCH (a:N {v: 0}), (b:N {v: 1}) RETURN EXISTS { (a)-->(b) }, EXISTS { (b)-->(a) }, COUNT "
       "{ (x)-[:B]->(x) }",
       "(true;false;1;)"},
      // Property maps and inline WHEREs of a body read outer names.
      {"MATCH (a:N) WHERE a.v < 2 RETURN a.v, COUNT { MATCH (b:N {v: a.v + 1}) }, "
       "size([(b:N {v: a.v})-->(c) | c]), EXISTS { (b WHERE b.v = a.v)-[:A]->() } ORDER BY a.v",
       "(0;1;2;true;)(1;1;2;true;)"},
      // Nested subqueries see the names of every enclosing scope.
      {"MATCH (n:N) WHERE n.v < 3 AND EXISTS { MATCH (m) WHERE EXISTS { (n)-->(m) WHERE "
       "m.v = n.v + 1 } } RETURN n.v ORDER BY n.v",
       "(0;)(1;)(2;)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rows_of(graph, c.query), c.rows) << c.query;
  }
}

// The body's relationship uniqueness covers only what its own pattern binds: an outer
// relationship can be matched again, in every form, with and without a WHERE.
TEST(SubqueryExpressions, OuterRelationshipIsNotExcluded) {
  core::GraphStore graph;
  rows_of(graph, "CREATE (:A)-[:T]->(:B {x: 1})");
  EXPECT_EQ(rows_of(graph,
                    "MATCH (a:A)-[r]->(b) RETURN EXISTS { MATCH (a)-->(b) WHERE b.x = 1 }, "
                    "EXISTS { MATCH (a)-->(b) }, COUNT { (a)-->(b) }, "
                    "size([(a)-[s]->(b) WHERE s = r | s])"),
            "(true;true;1;1;)");
}

// An outer variable holding null matches nothing, in every form; a name that is not in scope
// where the expression stands (a projection's own alias) stays the body's own, though the row
// holds it empty too.
TEST(SubqueryExpressions, NullOuterValueMatchesNothing) {
  core::GraphStore graph;
  rows_of(graph, "CREATE (:A {k: 1})-[:T]->(:B), (:A {k: 2})");
  EXPECT_EQ(rows_of(graph,
                    "MATCH (a:A) OPTIONAL MATCH (a)-->(b) RETURN a.k, b IS NULL, "
                    "COUNT { (a)-->(b) } ORDER BY a.k"),
            "(1;false;1;)(2;true;0;)");
  const std::pair<const char*, const char*> cases[] = {
      {"OPTIONAL MATCH (n:Z) OPTIONAL MATCH ()-[r:Z]->() RETURN EXISTS { MATCH (n) }, "
       "COUNT { MATCH (n) }, EXISTS { (n)-->() }, COUNT { (n)--() }, [(n)-->(m) | m.k], "
       "COLLECT { MATCH (n)-->(m) RETURN m }, EXISTS { MATCH ()-[r]->() }, COUNT { ()-[r]-() }",
       "(false;0;false;0;[];[];false;0;)"},
      // Null at the far end of the pattern, and a body whose first MATCH is optional.
      {"MATCH (a:A {k: 1}) OPTIONAL MATCH (a)-[:Z]->(n) RETURN EXISTS { (a)-->(n) }, "
       "COUNT { MATCH (a)--(n) }, [(a)-->(n) | 1], COLLECT { MATCH (a)-->(n) RETURN n }, "
       "COLLECT { OPTIONAL MATCH (a)-[:Z]->(n) RETURN n IS NULL }",
       "(false;0;[];[];[true];)"},
      {"MATCH (a:A {k: 1}) RETURN COUNT { (a)-->(b) } AS n, COUNT { (b)<--(a) } AS b, "
       "COUNT { MATCH (b:B) } AS c",
       "(1;1;1;)"},
      // Nested one level down: the outer null still matches nothing in the inner body.
      {"OPTIONAL MATCH (n:Z) RETURN EXISTS { MATCH (m:A) WHERE EXISTS { (n)-->() } }, "
       "COUNT { MATCH (m:A) WHERE COUNT { (n)--() } = 0 }, "
       "COLLECT { MATCH (m:A) WHERE EXISTS { MATCH (n) } RETURN m.k }, "
       "EXISTS { MATCH (m:A) WITH m WHERE EXISTS { (n)-->() } RETURN m }, "
       "COUNT { MATCH (m:A) WHERE [(n)-->(x) | x] = [] }",
       "(false;2;[];false;2;)"},
      {"MATCH (a:A {k: 1}) RETURN COLLECT { MATCH (m:A) WITH a, m ORDER BY m.k "
       "RETURN a.k + m.k }",
       "([2, 3];)"},
  };
  for (const auto& [query, rows] : cases) {
    for (const bool fast : {true, false}) {
      const Outcome o = run(graph, query, fast, {}, fast);
      EXPECT_EQ(o.error, "") << query;
      EXPECT_EQ(o.rows, rows) << query << (fast ? "" : " (no optimizer, no shortcuts)");
    }
  }
}

// A body's own names are not the names a later MATCH binds: reordering the joins keeps the
// predicate below them.
TEST(SubqueryExpressions, LaterMatchDoesNotBindTheBodyNames) {
  core::GraphStore graph;
  rows_of(graph, "CREATE (:A {x: 1})-[:T]->(:A {x: 2}), (:B {x: 1})");
  const std::pair<const char*, const char*> cases[] = {
      {"MATCH (a:A), (z:B) WHERE EXISTS { (a)-->(b) } MATCH (b:A) RETURN a.x, b.x ORDER BY b.x",
       "(1;1;)(1;2;)"},
      {"UNWIND [1] AS i MATCH (a:A) WHERE COUNT { (a)-->(b) } = 1 MATCH (b) RETURN a.x, b.x "
       "ORDER BY b.x",
       "(1;1;)(1;1;)(1;2;)"},
  };
  for (const auto& [query, rows] : cases) {
    for (const bool fast : {true, false}) {
      const Outcome o = run(graph, query, fast, {}, fast);
      EXPECT_EQ(o.error, "") << query;
      EXPECT_EQ(o.rows, rows) << query << (fast ? "" : " (no optimizer, no shortcuts)");
    }
  }
}

// A node or relationship the row already holds, matched again on its own, is tested where it
// stands: its labels, properties and type hold, and one deleted earlier in the transaction
// matches nothing. The same answers in the main pipeline, with and without the optimizer.
TEST(SubqueryExpressions, BoundEntityMatchedAgainAlone) {
  core::GraphStore graph;
  rows_of(graph, "CREATE (:A {k: 1})-[:T {w: 1}]->(:A {k: 2})-[:S {w: 2}]->(:B {k: 3})");
  struct Case {
    const char* query;
    const char* rows;
  };
  const Case cases[] = {
      {"MATCH (n) RETURN n.k, EXISTS { MATCH (n) }, COUNT { MATCH (n:A) }, "
       "EXISTS { MATCH (n:A {k: 2}) }, COUNT { MATCH (n:A:B) }, "
       "COLLECT { MATCH (n {k: n.k}) RETURN n.k } ORDER BY n.k",
       "(1;true;1;false;0;[1];)(2;true;1;true;0;[2];)(3;true;0;false;0;[3];)"},
      {"MATCH (n) MATCH (n:A {k: 2}) RETURN n.k", "(2;)"},
      {"OPTIONAL MATCH (n:Z) MATCH (n) RETURN count(*)", "(0;)"},
      {"MATCH ()-[r]->() RETURN r.w, EXISTS { MATCH ()-[r:S]->() }, COUNT { MATCH ()-[r]-() }, "
       "COUNT { MATCH (:B)<-[r {w: 2}]-() } ORDER BY r.w",
       "(1;false;2;0;)(2;true;2;1;)"},
      // Deleted in the statement: the rows still hold them, the graph does not.
      {"MATCH (n) WITH collect(n) AS ns MATCH (d {k: 1}) DETACH DELETE d WITH ns UNWIND ns AS n "
       "RETURN id(n), EXISTS { MATCH (n) }, COUNT { MATCH (n) } ORDER BY id(n)",
       "(0;false;0;)(1;true;1;)(2;true;1;)"},
      {"MATCH (n) WITH collect(n) AS ns MATCH (d {k: 1}) DETACH DELETE d WITH ns UNWIND ns AS n "
       "MATCH (n) RETURN count(*)",
       "(2;)"},
      {"MATCH ()-[r]->() WITH collect(r) AS rs MATCH ()-[d {w: 1}]->() DELETE d WITH rs "
       "UNWIND rs AS r RETURN id(r), EXISTS { MATCH ()-[r]->() }, COUNT { MATCH ()-[r]-() } "
       "ORDER BY id(r)",
       "(0;false;0;)(1;true;2;)"},
      {"MATCH ()-[r]->() WITH collect(r) AS rs MATCH ()-[d {w: 1}]->() DELETE d WITH rs "
       "UNWIND rs AS r MATCH (a)-[r]->(b) RETURN id(r), a.k, b.k",
       "(1;2;3;)"},
  };
  for (const Case& c : cases) {
    for (const bool fast : {true, false}) {
      // Each run deletes from its own copy of the store.
      core::GraphStore copy(graph);
      const Outcome o = run(copy, c.query, fast, {}, fast);
      EXPECT_EQ(o.error, "") << c.query;
      EXPECT_EQ(o.rows, c.rows) << c.query << (fast ? "" : " (no optimizer, no shortcuts)");
    }
  }
}

TEST(SubqueryExpressions, Errors) {
  core::GraphStore graph = small_graph();
  struct Case {
    const char* query;
    const char* error;
  };
  const Case cases[] = {
      {"RETURN COLLECT { MATCH (m) RETURN m.a, m.b } AS x",
       "type error: COLLECT subquery body must project exactly one column, got 2"},
      // A failing body fails the expression, also after earlier rows succeeded.
      {"MATCH (a:N) RETURN COUNT { MATCH (a)-->(b) WHERE 1 / (b.v - 5) > 0 } AS c",
       "type error: division by zero"},
      {"MATCH (a:N {v: 4}) RETURN [(a)-->(b) | 10 / (b.v - 6)]", "type error: division by zero"},
      // Bodies are checked where they stand: the outer names are visible, others are not.
      {"MATCH (a:N) RETURN EXISTS { MATCH (m) WHERE x.v = 1 } AS e",
       "syntax error at position 0: Variable `x` not defined"},
      {"MATCH (a:N) RETURN COUNT { MATCH (a)-->(m) WHERE m.v = y } AS c",
       "syntax error at position 0: Variable `y` not defined"},
      {"MATCH (a:N) RETURN COLLECT { MATCH (a)-->(m) RETURN z } AS c",
       "syntax error at position 0: Variable `z` not defined"},
      // A WITH of the body ends the outer names' scope as any WITH does (they read null past it).
      {"MATCH (a:N) RETURN COLLECT { MATCH (m) WITH m RETURN a.v + m.v } AS c",
       "syntax error at position 0: Variable `a` not defined"},
      {"MATCH (a:N) RETURN EXISTS { MATCH (m) WHERE EXISTS { MATCH (m)-->(k) WHERE k.v = w } } "
       "AS e",
       "syntax error at position 0: Variable `w` not defined"},
  };
  for (const Case& c : cases) {
    const Outcome o = run(graph, c.query);
    EXPECT_EQ(o.error, c.error) << c.query;
    EXPECT_EQ(o.rows, "") << c.query;
  }
}

// An expression's body runs once per outer row, in reads too: it changes nothing. runFirstColumn
// inlines any statement as a COLLECT body.
TEST(SubqueryExpressions, BodiesChangeNothing) {
  const std::string refusal =
      "runtime error: subquery body contains an operation not yet supported inside "
      "CALL/EXISTS/COUNT subqueries: ";
  struct Case {
    const char* body;
    std::string error;
  };
  const Case cases[] = {
      {"CREATE (n:Z) RETURN n", refusal + "operation"},
      {"MATCH (n) SET n.k = 1 RETURN n", refusal + "operation"},
      {"MATCH (n) FOREACH (x IN [1] | SET n.k = x) RETURN n", refusal + "operation"},
      {"MERGE (n:Z) RETURN n", refusal + "operation"},
      {"MATCH (n) DETACH DELETE n RETURN 1", refusal + "operation"},
      {"CALL { CREATE (:Z) } RETURN 1", refusal + "operation"},
      {"MATCH (n) CALL db.create.setNodeVectorProperty(n, \"k\", [1.0]) RETURN 1",
       refusal + "procedure call (db.create.setNodeVectorProperty)"},
      {"CALL db.labels() YIELD label RETURN label", ""},
  };
  for (const Case& c : cases) {
    core::SharedGraph shared{core::GraphStore()};
    core::WriteTx tx = shared.begin_write();
    rows_of(tx, "CREATE (:A {k: 0})");
    const std::string text =
        std::string("UNWIND [1, 2] AS i RETURN apoc.cypher.runFirstColumnMany('") + c.body +
        "', {}) AS c";
    const Outcome o = run(tx, text);
    EXPECT_EQ(o.error, c.error) << c.body;
    EXPECT_EQ(rows_of(tx, "MATCH (n) RETURN count(n), sum(n.k)"), "(1;0;)") << c.body;
  }
}

// The same question asked through a subquery and through the main pipeline, planned and
// optimized, over a fixture with a self-loop and a triangle.
TEST(SubqueryParity, SubqueryFormsAgreeWithTheMainPipeline) {
  core::GraphStore graph = small_graph();
  struct Pair {
    const char* subquery;
    const char* pipeline;
  };
  const Pair pairs[] = {
      {"MATCH (a:N) RETURN a.v, COUNT { (a)-[:A]->(b) } AS c ORDER BY a.v",
       "MATCH (a:N) OPTIONAL MATCH (a)-[r:A]->(b) RETURN a.v, count(r) AS c ORDER BY a.v"},
      {"MATCH (a:N) RETURN a.v, COUNT { (a)--(b) } AS c ORDER BY a.v",
       "MATCH (a:N) OPTIONAL MATCH (a)-[r]-(b) RETURN a.v, count(r) AS c ORDER BY a.v"},
      {"MATCH (a:N) RETURN a.v, COUNT { (a)-[*1..3]->(b) } AS c ORDER BY a.v",
       "MATCH (a:N) OPTIONAL MATCH (a)-[r*1..3]->(b) RETURN a.v, count(r) AS c ORDER BY a.v"},
      {"MATCH (a:N) WHERE (a)-->()-->()-->(a) RETURN a.v ORDER BY a.v",
       "MATCH (a:N)-->()-->()-->(a) RETURN DISTINCT a.v ORDER BY a.v"},
      {"MATCH (a:N)-[r]->(b) WHERE EXISTS { (b)-->(c) WHERE c.v > a.v } RETURN a.v, b.v "
       "ORDER BY a.v, b.v",
       "MATCH (a:N)-[r]->(b)-[s]->(c) WHERE c.v > a.v AND s <> r RETURN DISTINCT a.v, b.v "
       "ORDER BY a.v, b.v"},
      {"MATCH (a:N) RETURN a.v, [(a)-[:B]->(b) | b.v] AS l ORDER BY a.v",
       "MATCH (a:N) RETURN a.v, COLLECT { MATCH (a)-[:B]->(b) RETURN b.v } AS l ORDER BY a.v"},
      {"MATCH (a:N) RETURN a.v, COLLECT { MATCH (a)-->(b) RETURN b.v ORDER BY b.v } AS l "
       "ORDER BY a.v",
       "MATCH (a:N) OPTIONAL MATCH (a)-->(b) WITH a, b ORDER BY b.v "
       "RETURN a.v, collect(b.v) AS l ORDER BY a.v"},
  };
  for (const Pair& p : pairs) {
    const std::string expected = rows_of(graph, p.pipeline);
    EXPECT_NE(expected, "") << p.pipeline;
    for (const bool optimize : {false, true}) {
      EXPECT_EQ(rows_of(graph, p.subquery, optimize), expected)
          << p.subquery << (optimize ? " (optimized)" : " (planned)");
    }
  }
}

// Pattern predicates answered by the adjacency walk and by the planned body, over every pair of
// nodes of a fixture with a triangle, a self-loop and relationships bound outside. `walk` says
// whether the walk must have answered: shapes it cannot take go to the body in both runs.
TEST(SubqueryParity, ExistenceShortcutAgreesWithThePlannedBody) {
  core::GraphStore graph = small_graph();
  struct Case {
    const char* query;
    bool walk;
  };
  const Case cases[] = {
      {"MATCH (a:N), (b:N) RETURN a.v, b.v, EXISTS { (a)-->(b) }, EXISTS { (a)--(b) }, "
       "EXISTS { (a)<-[:B]-(b) }",
       true},
      {"MATCH (a:N), (b:N) WHERE (a)-[:A]->()-->(b) AND NOT (b)-[:B]-(a) RETURN a.v, b.v", true},
      // Only the last node bound: the walk starts there and follows the steps backwards.
      {"MATCH (b:N) RETURN b.v, EXISTS { (x:N)-[:A]->(b) }, EXISTS { ()-[:B]->()-[:A]->(b) }",
       true},
      // The triangle closes in three steps; the self-loop cannot serve two steps at once.
      {"MATCH (a:N) RETURN a.v, EXISTS { (a)-[:A]->()-[:A]->()-[:A]->(a) }, "
       "EXISTS { (a)-[:B]->(x)-[:B]->(a) }, EXISTS { (a)-->()-->(a) }",
       true},
      // A repeated name must be the same node: only a relationship to itself completes.
      {"MATCH (a:N) RETURN a.v, EXISTS { (a)-->(x)<--(x) }, EXISTS { (a)<--(x)-->(x)-->(a) }",
       true},
      {"MATCH (a:N) RETURN a.v, EXISTS { (a:N)-->(:N) }, EXISTS { (a)-[:NOPE]->() }, "
       "EXISTS { (a)-->(:NOPE) }, EXISTS { (a:NOPE)-->() }",
       true},
      // The relationship bound outside may be walked again.
      {"MATCH (a:N)-[r]->(b) RETURN a.v, b.v, EXISTS { (a)-->(b) }, EXISTS { (b)<--(a) }, "
       "EXISTS { (a)--(b)--(a) }",
       true},
      {"MATCH (a:N)-[r]->(b) RETURN a.v, b.v, EXISTS { (a)-[r]->(b) }, EXISTS { (b)-[r]-(a) }, "
       "EXISTS { (b)-[r]->(a) }",
       false},
      // Shapes the walk leaves to the body.
      {"MATCH (a:N) RETURN a.v, EXISTS { (a)-[:A|B]->(:N)-[:A*2]->() }, "
       "EXISTS { (a)-->(b) WHERE b.v > 5 }, EXISTS { (a)-->({v: 5}) }, EXISTS { ()-->(a)-->() }",
       false},
      // An outer node holding null matches nothing, at either end.
      {"MATCH (a:N) OPTIONAL MATCH (a)-[:B]->(c) RETURN a.v, c.v, EXISTS { (c)-->() }, "
       "EXISTS { (a)-->(c) }, COUNT { (a)--(c) }",
       true},
  };
  for (const Case& c : cases) {
    const std::size_t before = subquery::existence_shortcut_answers();
    const Outcome walked = run(graph, c.query, true, {}, true);
    const std::size_t walks = subquery::existence_shortcut_answers() - before;
    const Outcome planned = run(graph, c.query, true, {}, false);
    EXPECT_EQ(subquery::existence_shortcut_answers() - before, walks) << c.query;
    EXPECT_EQ(walked.error, "") << c.query;
    EXPECT_NE(walked.rows, "") << c.query;
    EXPECT_EQ(walked.rows, planned.rows) << c.query;
    EXPECT_EQ(walks > 0, c.walk) << c.query;
  }
  // Answers worth pinning beyond agreement: 2 reaches the loop on 3, whose own loop is spent on
  // the first step.
  EXPECT_EQ(rows_of(graph,
                    "MATCH (a:N) WHERE a.v IN [0, 2, 3] RETURN a.v, "
                    "EXISTS { (a)-[:A]->()-[:A]->()-[:A]->(a) }, "
                    "EXISTS { (a)-[:B]->(x)-[:B]->(a) }, EXISTS { (a)-->(x)<--(x) } ORDER BY a.v"),
            "(0;true;false;false;)(2;true;false;true;)(3;false;false;false;)");
}

// An OPTIONAL MATCH part unconnected to the bound names keeps the row's values.
TEST(SubqueryParity, OptionalMatchUnconnectedPartKeepsTheOuterRow) {
  core::GraphStore graph;
  rows_of(graph, "CREATE (:A {p: 1}), (:A {p: 2})");
  EXPECT_EQ(rows_of(graph,
                    "MATCH (n:A) OPTIONAL MATCH (m:A) WHERE m.p > n.p RETURN n.p, m.p "
                    "ORDER BY n.p"),
            "(1;2;)(2;null;)");
}

TEST(SubqueryPlanCache, BodyPlannedOncePerStatementAndServedToTheNext) {
  core::GraphStore graph;
  core::build_label_graph(graph, 100);
  subquery::SubqueryPlanCache::local().clear();
  const std::size_t before = subquery::subquery_plannings();
  const std::string query = "MATCH (a:L) RETURN count(*) AS c, sum(COUNT { (a)-->() }) AS s";
  EXPECT_EQ(rows_of(graph, query), "(100;0;)");
  EXPECT_EQ(subquery::subquery_plannings(), before + 1);
  EXPECT_EQ(rows_of(graph, query), "(100;0;)");
  EXPECT_EQ(subquery::subquery_plannings(), before + 1);
  // The statement's identity entries are gone once it ends.
  EXPECT_EQ(subquery::identity_map_size(), 0u);
}

// Deep nesting runs every few dozen levels on a fresh stack; those levels are planned once per
// statement and served to the next statement like all others, and the counts are the
// statement's thread's.
TEST(SubqueryPlanCache, DeepNestingPlansEachBodyOnce) {
  core::GraphStore graph;
  core::build_label_graph(graph, 5);
  for (const char* form : {"EXISTS { MATCH (a) WHERE ", "COUNT { MATCH (a) WHERE "}) {
    const bool count = form[0] == 'C';
    constexpr int kLevels = 100;
    std::string query = "MATCH (a:L) WHERE ";
    for (int i = 0; i < kLevels; ++i) query += form;
    query += "true";
    for (int i = 0; i < kLevels; ++i) query += count ? " } > 0" : " }";
    query += " RETURN count(*)";
    subquery::SubqueryPlanCache::local().clear();
    const std::size_t before = subquery::subquery_plannings();
    EXPECT_EQ(rows_of(graph, query), "(5;)") << form;
    EXPECT_EQ(subquery::subquery_plannings(), before + kLevels) << form;
    EXPECT_EQ(rows_of(graph, query), "(5;)") << form;
    EXPECT_EQ(subquery::subquery_plannings(), before + kLevels) << form;
    EXPECT_EQ(subquery::identity_map_size(), 0u);
  }
}

// A pattern body whose labelled start node is tested by an indexed equality starts from the
// index: a literal or parameter value seeks, a value from the outer row drives a lookup, a
// disjunction on one key seeks each value. The answers are the scan's, and the plan is made for
// one set of indexes: creating or dropping one replans the bodies.
TEST(SubqueryPlanCache, PatternBodiesSeekIndexesAndReplanWhenTheyChange) {
  core::GraphStore graph;
  rows_of(graph, "UNWIND range(1, 40) AS i CREATE (:P {k: i % 10, i: i})-[:T]->(:Q {i: i})");
  // Lists summed: an index hands out its nodes in its own order.
  const std::string query =
      "UNWIND [1, 3, 11] AS j RETURN j, "
      "reduce(s = 0, x IN [(b:P)-->(c) WHERE b.k = j | c.i] | s + x), "
      "[(b:P {k: 2})-->(c) WHERE c.i < 20 | c.i], "
      "reduce(s = 0, x IN [(b:P)-->(c) WHERE b.k = 4 OR b.k = $v | c.i] | s + x), "
      "COUNT { MATCH (b:P {k: j}) }, EXISTS { MATCH (b:P)-->(:Q {i: 13}) WHERE b.k = j } "
      "ORDER BY j";
  const char* expected =
      "(1;64;[2, 12];164;4;false;)(3;72;[2, 12];164;4;true;)(11;0;[2, 12];164;0;false;)";
  eval::ParameterMap params;
  params.emplace("v", CypherValue::integer(7));
  const auto run_query = [&] {
    const Outcome o = run(graph, query, true, params);
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.rows, expected);
  };
  constexpr std::size_t kBodies = 5;
  subquery::SubqueryPlanCache::local().clear();
  rows_of(graph, "CREATE INDEX pk FOR (p:P) ON (p.k)");
  std::size_t plannings = subquery::subquery_plannings();
  std::size_t seeks = subquery::body_index_seeks();
  run_query();
  EXPECT_EQ(subquery::subquery_plannings(), plannings + kBodies);
  EXPECT_EQ(subquery::body_index_seeks(), seeks + kBodies);
  run_query();  // served from the text map
  EXPECT_EQ(subquery::subquery_plannings(), plannings + kBodies);

  rows_of(graph, "DROP INDEX pk");
  plannings = subquery::subquery_plannings();
  seeks = subquery::body_index_seeks();
  run_query();
  EXPECT_EQ(subquery::subquery_plannings(), plannings + kBodies);
  EXPECT_EQ(subquery::body_index_seeks(), seeks);
}

// A body gets the optimizer a statement gets, with the outer names bound where it starts: a list
// of keys, an id, a conjunct behind a label test and a join to the outer row each read an index
// or seek once optimized, and answer as the body planned as written.
TEST(SubqueryPlanCache, BodiesAreOptimizedWithTheOuterNamesBound) {
  core::GraphStore graph;
  rows_of(graph, "UNWIND range(1, 40) AS i CREATE (:P {k: i % 10, i: i})-[:T]->(:Q {i: i})");
  rows_of(graph, "CREATE INDEX pk FOR (p:P) ON (p.k)");
  struct Case {
    const char* query;
    const char* expected;
    bool seeks_index;               // once optimized (a seek by id reads no index)
    bool seeks_as_planned = false;  // a body starting at its pinned node seeks unoptimized too
  };
  const Case cases[] = {
      {"UNWIND [1, 2] AS j RETURN j, COUNT { MATCH (b:P) WHERE b.k IN [4, 5, 4.0, null] } "
       "ORDER BY j",
       "(1;8;)(2;8;)", true},
      {"UNWIND [0, 1] AS j RETURN j, EXISTS { MATCH (m) WHERE id(m) = j * 1000 } ORDER BY j",
       "(0;true;)(1;false;)", false},
      {"UNWIND [2, 30] AS j RETURN j, [(c:Q)<-[:T]-(b:P) WHERE c.i = j AND b.i > 0 | b.k] "
       "ORDER BY j",
       "(2;[2];)(30;[0];)", false},
      {"MATCH (q:Q) WHERE q.i < 3 RETURN q.i, COUNT { MATCH (b:P), (c:Q) WHERE b.k = q.i "
       "AND c.i = b.i } ORDER BY q.i",
       "(1;4;)(2;4;)", true},
      // Pinned by either of two values: a seek for each, a chain true for both counted once.
      {"UNWIND [3, 7] AS j RETURN j, COUNT { (c:Q)<-[:T]-(b:P) WHERE b.k = j OR b.k = 3 } "
       "ORDER BY j",
       "(3;4;)(7;8;)", true},
      // Pinned by values computed from the outer row, one of them twice: each seek once per
      // outer row, a node both pin counted once, a null value pinning nothing.
      {"UNWIND [3, 7, null] AS j RETURN j, COUNT { (b:P)-[:T]->(c:Q) WHERE b.k = j + 1 OR "
       "b.k = j - 1 OR b.k = j * 1 + 1 } ORDER BY j",
       "(3;8;)(7;8;)(null;0;)", true, true},
      // An OR of conjunctions, each pinning the start from the outer row.
      {"UNWIND [3, 7] AS j RETURN j, reduce(s = 0, x IN [(b:P)-[:T]->(c:Q) WHERE (b.k = j AND "
       "c.i > 20) OR (c.i <= 20 AND b.k = j + 1) | c.i] | s + x) ORDER BY j",
       "(3;74;)(7;90;)", true, true},
      // The same OR pinning the last node: walked back from the seeks.
      {"UNWIND [3, 7] AS j RETURN j, reduce(s = 0, x IN [(c:Q)<-[:T]-(b:P) WHERE (b.k = j AND "
       "c.i > 20) OR (c.i <= 20 AND b.k = j + 1) | c.i] | s + x) ORDER BY j",
       "(3;74;)(7;90;)", true},
      // One disjunct not pinned: the scan stays.
      {"UNWIND [3] AS j RETURN j, COUNT { (b:P)-[:T]->(c:Q) WHERE b.k = j + 1 OR c.i = 5 } "
       "ORDER BY j",
       "(3;5;)", false},
      // Pinned at its last node: walked back from the seek instead of scanning Q per row.
      {"UNWIND [3, 7] AS j RETURN j, reduce(s = 0, x IN [(c:Q)<-[:T]-(b:P) WHERE b.k = j | c.i] "
       "| s + x) ORDER BY j",
       "(3;72;)(7;88;)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    for (bool optimize : {false, true}) {
      subquery::SubqueryPlanCache::local().clear();
      const std::size_t seeks_before = subquery::body_index_seeks();
      const Outcome o = run(graph, c.query, optimize);
      EXPECT_EQ(o.error, "");
      EXPECT_EQ(o.rows, c.expected) << (optimize ? "optimized" : "as planned");
      const bool seeks = optimize ? c.seeks_index : c.seeks_as_planned;
      EXPECT_EQ(subquery::body_index_seeks() - seeks_before, seeks ? 1u : 0u)
          << (optimize ? "optimized" : "as planned");
    }
  }
}

// Whether every thread of an arena of `n` threads has an empty identity map.
bool identity_maps_empty_on_every_thread(tbb::task_arena& arena, int n) {
  return lumivale::cypher::testing::holds_on_every_arena_thread(
      arena, n, [] { return subquery::identity_map_size() == 0; });
}

// Pipeline workers evaluate the statement's subqueries on their own threads; each chunk leaves
// its thread's identity map empty, so a later statement can never be served an entry of this
// one through a reused address.
TEST(SubqueryPlanCache, PipelineWorkersKeepNoIdentityEntriesAfterTheirChunks) {
  core::GraphStore graph;
  core::build_label_graph(graph, 20000);
  rows_of(graph, "MATCH (a:L) WHERE a.v % 1000 = 0 CREATE (a)-[:T]->(:M)");
  const std::string query =
      "MATCH (a:L) WHERE EXISTS { (a)-[:T]->(:M) } AND COUNT { (a)-->() } = 1 "
      "RETURN a.v, [(a)-->(m) | labels(m)] AS l";
  std::string expected;
  for (int v = 0; v < 20000; v += 1000) expected += "(" + std::to_string(v) + ";[['M']];)";
  tbb::task_arena eight(8);
  eight.execute([&] {
    const std::uint64_t before = operators::pipeline_par::started_pipeline_count();
    EXPECT_EQ(rows_of(graph, query), expected);
    EXPECT_NE(operators::pipeline_par::started_pipeline_count(), before);
  });
  EXPECT_TRUE(identity_maps_empty_on_every_thread(eight, 8));
}

TEST(SubqueryPlanCache, ParametersAreReadPerStatement) {
  core::GraphStore graph = small_graph();
  const std::string query =
      "MATCH (a:N {v: 0}) RETURN EXISTS { MATCH (a)-->(b) WHERE b.v = $v } AS e";
  for (const auto& [v, expected] :
       {std::pair{1, "(true;)"}, std::pair{2, "(false;)"}, std::pair{5, "(true;)"}}) {
    eval::ParameterMap params;
    params.emplace("v", CypherValue::integer(v));
    const Outcome o = run(graph, query, true, std::move(params));
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.rows, expected) << v;
  }
}

TEST(SubqueryPlanCache, EqualHashesNeverShareAPlan) {
  auto& cache = subquery::SubqueryPlanCache::local();
  cache.clear();
  ast::SubqueryPlanKey a{1, "(a)-->(b)", 42};
  ast::SubqueryPlanKey b{1, "(a)<--(b)", 42};
  ast::SubqueryPlanKey c{2, "(a)-->(b)", 42};
  auto plan_a = std::make_shared<const planner::LogicalPlan>(planner::EmptyRow{});
  auto plan_b = std::make_shared<const planner::LogicalPlan>(planner::EmptyRow{});
  cache.insert(a, plan_a);
  cache.insert(b, plan_b);
  EXPECT_EQ(cache.find(a), plan_a);
  EXPECT_EQ(cache.find(b), plan_b);
  EXPECT_EQ(cache.find(c), nullptr);
}

TEST(SubqueryPlanCache, TheInsertThatFindsItFullEmptiesItFirst) {
  auto& cache = subquery::SubqueryPlanCache::local();
  cache.clear();
  auto plan = std::make_shared<const planner::LogicalPlan>(planner::EmptyRow{});
  for (std::size_t i = 0; i < subquery::kPlanCacheCapacity; ++i) {
    cache.insert(ast::subquery_plan_key(1, "body " + std::to_string(i)), plan);
  }
  EXPECT_EQ(cache.size(), subquery::kPlanCacheCapacity);
  // Replacing a held key is no insert.
  cache.insert(ast::subquery_plan_key(1, "body 0"), plan);
  EXPECT_EQ(cache.size(), subquery::kPlanCacheCapacity);
  cache.insert(ast::subquery_plan_key(1, "one more"), plan);
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_NE(cache.find(ast::subquery_plan_key(1, "one more")), nullptr);
  cache.clear();
}

TEST(CallSubqueries, JoinBodyRowsToTheirOuterRow) {
  core::GraphStore graph;
  rows_of(graph, "CREATE (:A {v: 1}), (:A {v: 2}), (:A {v: 3})");
  struct Case {
    const char* query;
    const char* rows;
  };
  const Case cases[] = {
      {"UNWIND [1, 2] AS i CALL (i) { UNWIND [i, i * 10] AS j RETURN j } RETURN i, j",
       "(1;1;)(1;10;)(2;2;)(2;20;)"},
      // No record drops the outer row; a scan inside starts over for every row.
      {"MATCH (a:A) CALL (a) { MATCH (b:A) WHERE b.v > a.v RETURN b.v AS w } "
       "RETURN a.v, w ORDER BY a.v, w",
       "(1;2;)(1;3;)(2;3;)"},
      // A null outer value is not imported: the body sees the name unbound.
      {"OPTIONAL MATCH (z:Nope) CALL (z) { RETURN z IS NULL AS unbound } RETURN unbound",
       "(true;)"},
      // Without a scope clause an importing WITH picks; aggregation runs per outer row.
      {"MATCH (a:A) CALL { WITH a MATCH (b:A) WHERE b.v <= a.v RETURN count(b) AS c } "
       "RETURN a.v, c ORDER BY a.v",
       "(1;1;)(2;2;)(3;3;)"},
      {"CALL { MATCH (a:A) RETURN sum(a.v) AS total } RETURN total", "(6;)"},
      // A body without RETURN passes each row through once, after its writes.
      {"MATCH (a:A) CALL (a) { CREATE (:Log {v: a.v}) } RETURN a.v ORDER BY a.v", "(1;)(2;)(3;)"},
      {"MATCH (l:Log) RETURN count(l)", "(3;)"},
      // The body's writes never feed the rows that drive it.
      {"MATCH (l:Log) CALL { CREATE (:Log) } RETURN count(*)", "(3;)"},
      {"CALL { UNWIND [1, 2] AS x RETURN x UNION ALL RETURN 3 AS x } RETURN collect(x)",
       "([1, 2, 3];)"},
  };
  for (const Case& c : cases) EXPECT_EQ(rows_of(graph, c.query), c.rows) << c.query;
}

TEST(CallSubqueries, InTransactionsBatchesAndErrorModes) {
  struct Case {
    const char* query;
    const char* rows;
    std::int64_t nodes;  // :X nodes left afterwards
    const char* error;
  };
  const std::string body =
      "UNWIND [1, 2, 3, 4, 5] AS i CALL (i) { CREATE (:X {v: 10 / (3 - i)}) } IN TRANSACTIONS ";
  const Case cases[] = {
      // The failing batch is rolled back whole; the others stay.
      {"OF 3 ROWS ON ERROR CONTINUE REPORT STATUS AS s RETURN s.committed, s.errorMessage",
       "(false;'type error: division by zero';)(true;null;)", 2, ""},
      {"OF 2 ROWS ON ERROR CONTINUE REPORT STATUS AS s RETURN s.committed",
       "(true;)(false;)(true;)", 3, ""},
      {"OF 2 ROWS ON ERROR BREAK REPORT STATUS AS s RETURN s.committed, s.transactionId",
       "(true;'lumivale-transaction-1';)(false;'lumivale-transaction-1';)", 2, ""},
      {"OF 2 ROWS ON ERROR FAIL", "", 0, "type error: division by zero"},
      {"OF 0 ROWS", "", 0,
       "semantic error: CALL { \u2026 } IN TRANSACTIONS OF requires a positive integer batch size"},
      {"OF 2.5 ROWS", "", 0,
       "semantic error: CALL { \u2026 } IN TRANSACTIONS OF requires a positive integer batch size"},
  };
  for (const Case& c : cases) {
    core::SharedGraph shared{core::GraphStore()};
    core::WriteTx tx = shared.begin_write();
    const Outcome o = run(tx, body + c.query);
    EXPECT_EQ(o.error, c.error) << c.query;
    EXPECT_EQ(o.rows, c.rows) << c.query;
    if (c.error[0] == '\0') {
      EXPECT_EQ(rows_of(tx, "MATCH (x:X) RETURN count(x)"), "(" + std::to_string(c.nodes) + ";)")
          << c.query;
    }
  }
  // Without RETURN and REPORT STATUS the input rows come back unchanged.
  core::GraphStore graph;
  EXPECT_EQ(rows_of(graph,
                    "UNWIND [1, 2, 3] AS i CALL (i) { CREATE (:Y {i: i}) } "
                    "IN TRANSACTIONS OF 2 ROWS RETURN i"),
            "(1;)(2;)(3;)");
}

// CALL … IN TRANSACTIONS runs only at the top of a statement: inside any body it is refused
// before the first body runs, and no error mode absorbs the refusal.
TEST(CallSubqueries, InTransactionsInsideABodyIsRefused) {
  const std::string refusal =
      "runtime error: subquery body contains an operation not yet supported inside "
      "CALL/EXISTS/COUNT subqueries: CALL in transactions";
  struct Case {
    const char* query;
    std::string error;
  };
  const Case cases[] = {
      {"UNWIND [1, 2] AS i CALL (i) { CREATE (:X) CALL { CREATE (:X) } IN TRANSACTIONS } "
       "RETURN i",
       refusal},
      {"UNWIND [1, 2] AS i CALL (i) { CALL { CREATE (:X) } IN TRANSACTIONS OF 1 ROW } "
       "IN TRANSACTIONS ON ERROR CONTINUE REPORT STATUS AS s RETURN s.committed",
       refusal},
      {"CALL { CALL { MATCH (n) CALL (n) { CREATE (:X) } IN TRANSACTIONS RETURN 1 AS one } "
       "RETURN one } RETURN one",
       refusal},
      {"RETURN apoc.cypher.runFirstColumnSingle("
       "'CALL { CREATE (:X) } IN TRANSACTIONS RETURN 1', {}) AS c",
       refusal},
      // Never reached: no outer row runs the body.
      {"UNWIND [] AS i CALL (i) { CALL { CREATE (:X) } IN TRANSACTIONS } RETURN i", ""},
  };
  for (const Case& c : cases) {
    core::SharedGraph shared{core::GraphStore()};
    core::WriteTx tx = shared.begin_write();
    const Outcome o = run(tx, c.query);
    EXPECT_EQ(o.error, c.error) << c.query;
    EXPECT_EQ(o.rows, "") << c.query;
    EXPECT_EQ(rows_of(tx, "MATCH (x:X) RETURN count(x)"), "(0;)") << c.query;
  }
  // A refusal of what a body cannot hold is the answer, not a capability still missing.
  core::GraphStore graph;
  try {
    executor::CompiledQuery compiled = executor::compile_query(cases[0].query, graph);
    executor::run_plan(compiled.plan, graph);
    ADD_FAILURE() << "the nested form ran";
  } catch (const CypherError& e) {
    EXPECT_FALSE(e.missing_capability());
  }
  eval::reset_query_thread_state();
}

CypherValue rel(std::uint64_t id, std::uint64_t source, std::uint64_t target) {
  return CypherValue::edge_ref({id, 0, source, target});
}

TEST(SubqueryRunner, BindPathEndpointsRows) {
  core::GraphStore graph;
  using D = planner::Direction;
  struct Case {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> rels;  // (source, target)
    D direction;
    std::optional<std::uint64_t> held_start;
    const char* expected;  // "start-end", or "" for a dropped row
  };
  const Case cases[] = {
      {{{1, 2}, {2, 3}}, D::Outgoing, std::nullopt, "1-3"},
      {{{2, 1}, {3, 2}}, D::Incoming, std::nullopt, "1-3"},
      {{{1, 2}, {3, 2}}, D::Both, std::nullopt, "1-3"},
      {{{1, 2}, {3, 2}}, D::Outgoing, std::nullopt, ""},  // broken chain
      {{}, D::Outgoing, std::nullopt, ""},                // empty list
      {{{1, 2}}, D::Outgoing, 1, "1-2"},
      {{{1, 2}}, D::Outgoing, 5, ""},  // the row holds another start node
  };
  for (const Case& c : cases) {
    subquery::BindingMap env;
    CypherValue::List list;
    std::uint64_t id = 100;
    for (const auto& [s, t] : c.rels) list.push_back(rel(id++, s, t));
    env.emplace("rs", CypherValue::list(std::move(list)));
    if (c.held_start) env.emplace("a", CypherValue::node_ref(*c.held_start));
    const auto rows =
        subquery::bind_path_endpoints_rows("rs", "a", "b", c.direction, nullptr, &env, graph);
    std::string got;
    for (const auto& row : rows) {
      got += std::to_string(*subquery::row_node_id(row, "a")) + "-" +
             std::to_string(*subquery::row_node_id(row, "b"));
    }
    EXPECT_EQ(got, c.expected) << c.rels.size() << " rels, held " << c.held_start.value_or(0);
  }
  // A list holding something other than relationships is dropped.
  subquery::BindingMap env;
  env.emplace("rs", CypherValue::list({rel(1, 1, 2), CypherValue::integer(3)}));
  EXPECT_TRUE(subquery::bind_path_endpoints_rows("rs", "a", "b", D::Outgoing, nullptr, &env, graph)
                  .empty());
}

TEST(SubqueryRunner, EmitRowWithEndpointsKeepsBoundNodes) {
  subquery::BindingMap row;
  row.emplace("a", CypherValue::node_ref(1));
  row.emplace("b", CypherValue::null());
  std::vector<subquery::BindingMap> out;
  subquery::emit_row_with_endpoints(row, "a", "b", 1, 2, out);
  subquery::emit_row_with_endpoints(row, "a", "b", 2, 1, out);  // a holds another node
  row.insert_or_assign("b", CypherValue::integer(2));
  subquery::emit_row_with_endpoints(row, "a", "b", 1, 2, out);  // b holds no node
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(*subquery::row_node_id(out[0], "b"), 2u);
}

TEST(SubqueryRunner, RunsAPlanFromAnEnvironmentAndRefusesWhatBodiesCannotHold) {
  core::GraphStore graph = small_graph();
  planner::LogicalPlan plan =
      planner::Unwind{planner::box(planner::LogicalPlan(planner::EmptyRow{})),
                      ast::Expr(ast::Variable{"xs"}), "x", false};
  subquery::BindingMap env;
  env.emplace("xs", CypherValue::list({CypherValue::integer(1), CypherValue::integer(2)}));
  env.emplace("k", CypherValue::string("kept"));
  const auto rows = subquery::run_subquery_plan(plan, env, graph);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].at("x").as_int(), 2);
  EXPECT_EQ(rows[1].at("k").as_string(), "kept");
  // A read-only procedure runs in a body; one that writes is refused.
  const auto call_of = [](const char* name) {
    return planner::LogicalPlan(planner::ProcedureCall{
        planner::box(planner::LogicalPlan(planner::EmptyRow{})), name, std::nullopt, {}});
  };
  EXPECT_NO_THROW(subquery::check_body_plan(call_of("db.labels")));
  try {
    subquery::run_subquery_plan(call_of("db.create.setNodeVectorProperty"), env, graph);
    ADD_FAILURE() << "a writing procedure ran inside a body";
  } catch (const CypherError& e) {
    EXPECT_EQ(std::string(e.what()),
              "runtime error: subquery body contains an operation not yet supported inside "
              "CALL/EXISTS/COUNT subqueries: procedure call (db.create.setNodeVectorProperty)");
  }
}

}  // namespace
}  // namespace lumivale::cypher
