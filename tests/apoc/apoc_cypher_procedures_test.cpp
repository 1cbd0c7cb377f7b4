// The procedures of the apoc.* chain through whole statements: the frame (arguments per input row
// and only when reached, YIELD binding, the first error dropping the call's rows while its writes
// stay), apoc.when and apoc.case, the apoc.cypher.* runners, the creation procedures and the
// periodic batches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"
#include "cypher/executor/compile_query.h"
#include "cypher/executor/plan_execution.h"
#include "cypher/session/session.h"
#include "cypher/values/fmt_value.h"
#include "platform/clock.h"
#include "tests/cypher/record_text_util.h"

using namespace lumivale;
using namespace lumivale::cypher;

namespace {

// Each record as the text of the list of its values, records separated by blanks, or "error: "
// and the error's text.
std::string run(core::GraphAccess& graph, const std::string& query) {
  return lumivale::cypher::testing::records_text(graph, query);
}

struct Case {
  const char* query;
  const char* expected;
  // A statement run after the case on the same graph, and what it gives.
  const char* check = nullptr;
  const char* check_expected = nullptr;
  // A statement run before the case on the same graph.
  const char* setup = nullptr;
};

void run_cases(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    core::GraphStore graph;
    if (c.setup != nullptr) {
      EXPECT_EQ(run(graph, c.setup), "") << c.setup;
    }
    EXPECT_EQ(run(graph, c.query), c.expected) << c.query;
    if (c.check != nullptr) {
      EXPECT_EQ(run(graph, c.check), c.check_expected) << c.query;
    }
  }
}

TEST(ApocCypherProcedures, Frame) {
  run_cases({
      // Once per input row, in order, each output row carrying the input row's variables.
      {"UNWIND [1, 2, 3] AS x CALL apoc.cypher.run('UNWIND range(1, $n) AS i RETURN i', {n: x}) "
       "YIELD value RETURN x, value.i",
       "[1, 1] [2, 1] [2, 2] [3, 1] [3, 2] [3, 3]"},
      // No input rows: nothing runs, not even the missing-argument check.
      {"UNWIND [] AS x CALL apoc.when(true) RETURN x", ""},
      {"CALL apoc.when(false)", ""},
      {"CALL apoc.when(true)", "error: semantic error: apoc.when is missing argument 2"},
      {"CALL apoc.cypher.doIt()", "error: semantic error: apoc.cypher.doIt is missing argument 1"},
      {"CALL apoc.cypher.RUN(1)",
       "error: syntax error at position 0: ProcedureNotFound: apoc.cypher.RUN"},
      // Both listed spellings reach one procedure; messages quote the name as written.
      {"CALL apoc.cypher.runmany('RETURN 1 AS a', {})", "[0, {a: 1}]"},
      {"CALL apoc.cypher.domit()",
       "error: syntax error at position 0: ProcedureNotFound: apoc.cypher.domit"},
      {"CALL apoc.cypher.doit()", "error: semantic error: apoc.cypher.doit is missing argument 1"},
      // YIELD renames; without YIELD the column binds its own name.
      {"CALL apoc.when(true, 'RETURN 1 AS a') YIELD value AS v RETURN v", "[{a: 1}]"},
      {"CALL apoc.when(true, 'RETURN 1 AS a')", "[{a: 1}]"},
      // The first error drops every row of the call; the writes made before it stay.
      {"UNWIND [1, 2, 0] AS x CALL apoc.cypher.doIt('CREATE (:W) RETURN 1 / $x AS v', {x: x}) "
       "YIELD value RETURN value",
       "error: type error: division by zero", "MATCH (w:W) RETURN count(w)", "[3]"},
      // An argument whose evaluation fails ends the call, even one a procedure tolerates the
      // wrong kind of.
      {"CALL apoc.cypher.runWrite('RETURN 1 AS a', {p: 1 / 0})",
       "error: type error: division by zero"},
  });
}

TEST(ApocCypherProcedures, WhenAndCase) {
  run_cases({
      {"CALL apoc.when(null, 'RETURN 1 AS a')", ""},
      {"CALL apoc.when(true, 5)", "error: type error: apoc.when branch queries must be STRINGs"},
      // Only the chosen text is evaluated, and nothing after a blank one.
      {"CALL apoc.when(false, 1 / 0, 'RETURN 2 AS b')", "[{b: 2}]"},
      {"CALL apoc.when(false, 'RETURN 1', '   ', 1 / 0)", ""},
      {"CALL apoc.when(true, 'RETURN $x AS x', '', {x: 5})", "[{x: 5}]"},
      {"CALL apoc.do.when(true, 'CREATE (n:D) RETURN labels(n) AS l')", "[{l: [\"D\"]}]"},
      {"CALL apoc.when(true, 'CREATE (:D)')",
       "error: semantic error: apoc.when may not run a statement that writes",
       "MATCH (d:D) RETURN count(d)", "[0]"},
      {"CALL apoc.case([false, 'RETURN 1 AS a', true, 'RETURN 2 AS a'], 'RETURN 3 AS a')",
       "[{a: 2}]"},
      {"CALL apoc.case([true, 42], 'RETURN 3 AS a')", "[{a: 3}]"},
      {"CALL apoc.case([1, 'RETURN 1 AS a'])", ""},
      {"CALL apoc.case([true, '  '], 'RETURN 3 AS a')", ""},
      {"CALL apoc.case('no list', 'UNWIND [1, 2, 3] AS a RETURN a') YIELD value RETURN value.a",
       "[1] [2] [3]"},
      {"CALL apoc.case([true, 'RETURN $x AS x'], null, {x: 5})", "[{x: 5}]"},
      {"CALL apoc.case([true, 'CREATE (:C)'])",
       "error: semantic error: apoc.case may not run a statement that writes"},
      {"CALL apoc.do.case([true, 'CREATE (:C)'])", "", "MATCH (c:C) RETURN count(c)", "[1]"},
  });
}

TEST(ApocCypherProcedures, CypherRunners) {
  run_cases({
      {"CALL apoc.cypher.run(5, {})", "error: type error: statement must be a STRING, got INTEGER"},
      {"CALL apoc.cypher.runWrite(5, {})", ""},
      {"CALL apoc.cypher.runMany(5, {})", ""},
      // A parameter argument of another kind gives no parameters.
      {"CALL apoc.cypher.run('RETURN $x AS x', null)",
       "error: semantic error: Expected parameter(s): x"},
      {"CALL apoc.cypher.run('RETURN 1 AS a, null AS b', {})", "[{a: 1, b: null}]"},
      {"CALL apoc.cypher.runWrite('CREATE (n:R) RETURN n.p AS p', {})", "[{p: null}]"},
      {"CALL apoc.cypher.runWrite('CREATE INDEX ix FOR (n:S) ON (n.p)', {})",
       "error: semantic error: apoc.cypher.runWrite may not run a statement that changes the "
       "schema"},
      {"CALL apoc.cypher.runSchema('CREATE INDEX ix FOR (n:S) ON (n.p)', {})", "",
       "SHOW INDEXES YIELD name RETURN name", "[\"ix\"]"},
      {"CALL apoc.cypher.runTimeboxed('RETURN 1 AS a', {}, 100)", "[{a: 1}]"},
      {"CALL apoc.cypher.runTimeboxed('CREATE (:T)', {}, 100)",
       "error: semantic error: apoc.cypher.runTimeboxed may not run a statement that writes"},
      // runMany numbers the rows of one input row from 0 across its statements.
      {"CALL apoc.cypher.runMany('UNWIND [1, 2] AS i RETURN i; UNWIND [3, 4, 5] AS j RETURN j', "
       "{}) YIELD row, result RETURN row, result",
       "[0, {i: 1}] [1, {i: 2}] [2, {j: 3}] [3, {j: 4}] [4, {j: 5}]"},
      {"UNWIND [1, 2] AS x CALL apoc.cypher.runMany('RETURN $x AS v; RETURN $x + 1 AS v', "
       "{x: x}) YIELD row, result RETURN x, row, result.v",
       "[1, 0, 1] [1, 1, 2] [2, 0, 2] [2, 1, 3]"},
      {"CALL apoc.cypher.runMany(';;; ;', {})", ""},
      // Semicolons inside string literals, quoted names and comments do not split.
      {"CALL apoc.cypher.runMany('RETURN \"a;b\" AS s; RETURN 1 AS `x;y` // c;d\n; "
       "/* e;f */ RETURN 2 AS t', {})",
       "[0, {s: \"a;b\"}] [1, {x;y: 1}] [2, {t: 2}]"},
      {"CALL apoc.cypher.runMany('CREATE (:M); MATCH (m:M) RETURN count(m) AS c', {})",
       "[0, {c: 1}]"},
      // A script of schema and data statements, as the Cypher export writes one, runs whole.
      {"CALL apoc.cypher.runMany('CREATE CONSTRAINT c IF NOT EXISTS FOR (n:U) REQUIRE (n.k) IS "
       "UNIQUE; CREATE (:U {k: 1}); DROP CONSTRAINT c IF EXISTS; MATCH (u:U) RETURN count(u) AS "
       "c', "
       "{})",
       "[0, {c: 1}]", "SHOW CONSTRAINTS YIELD name RETURN count(name)", "[0]"},
      {"CALL apoc.cypher.runMany('RETURN 1 AS a; RETURN (', {})",
       "error: syntax error at position 8: unexpected token in expression: Eof"},
      {"CALL apoc.cypher.runManyReadOnly('MATCH (n) RETURN count(n) AS c; CREATE (:X)', {})",
       "error: semantic error: apoc.cypher.runManyReadOnly may not run a statement that writes",
       "MATCH (x:X) RETURN count(x)", "[0]"},
  });
}

TEST(ApocCypherProcedures, Creation) {
  run_cases({
      {"CALL apoc.create.node(['A', 'B'], {name: 'x', age: null}) YIELD node "
       "RETURN labels(node), properties(node)",
       "[[\"A\", \"B\"], {name: \"x\"}]"},
      {"CALL apoc.create.node('Person', null)",
       "error: type error: expected map for properties, got NULL"},
      {"CALL apoc.create.nodes('Person', null)", ""},
      {"CALL apoc.create.nodes('A', {a: 1}) YIELD node RETURN node.a", "[1]"},
      {"CALL apoc.create.nodes('A', [{a: 1}, {a: 2}]) YIELD node RETURN node.a", "[1] [2]"},
      {"CALL apoc.create.nodes('A', [{a: 1}, 5])",
       "error: type error: expected map for properties, got INTEGER", "MATCH (a:A) RETURN count(a)",
       "[1]"},
      {"CALL apoc.create.node(null, {}) YIELD node RETURN labels(node)", "[[]]"},
      {"CREATE (a:N {k: 1}) WITH a CALL apoc.create.node(['C'], a) YIELD node "
       "RETURN properties(node)",
       "[{k: 1}]"},
      {"CREATE (a:N) WITH a CALL apoc.create.node(['C'], {ref: [a]}) YIELD node RETURN node",
       "error: type error: graph types not supported as property values"},
      {"CREATE (a:P), (b:P) WITH a, b CALL apoc.create.relationship(a, 'KNOWS', {w: 1}, b) "
       "YIELD rel RETURN type(rel), rel.w, startNode(rel) = a, endNode(rel) = b",
       "[\"KNOWS\", 1, true, true]"},
      {"CREATE (a:P) WITH a CALL apoc.create.relationship(a, 5) YIELD rel RETURN rel",
       "error: type error: relationship type must be a STRING, got INTEGER"},
      {"CALL apoc.create.relationship(1, 'KNOWS', {}, 2)",
       "error: type error: apoc.create.relationship needs NODE start and end"},
      {"CREATE (a:P), (b:P) WITH a, b CALL apoc.create.relationship(a, 'K', null, b) "
       "YIELD rel RETURN rel",
       "error: type error: expected map for properties, got NULL"},
      // Created nodes and relationships obey the constraints as CREATE's do.
      {"UNWIND [1, 2, 1] AS k CALL apoc.create.node(['U'], {k: k}) YIELD node RETURN node",
       "error: graph error: constraint violation: node(0) already exists with label `U` and "
       "property `k`",
       nullptr, nullptr, "CREATE CONSTRAINT c FOR (n:U) REQUIRE n.k IS UNIQUE"},
      {"CALL apoc.create.uuids(3) YIELD row, uuid RETURN row, size(uuid), uuid =~ "
       "'[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}'",
       "[0, 36, true] [1, 36, true] [2, 36, true]"},
      {"CALL apoc.create.uuids(2) YIELD uuid WITH collect(uuid) AS u RETURN u[0] <> u[1]",
       "[true]"},
      {"CALL apoc.create.uuids(2) YIELD row RETURN row", "[0] [1]"},
      {"UNWIND [0, -1, 2.0, null] AS n CALL apoc.create.uuids(n) YIELD row RETURN row", ""},
  });
}

TEST(ApocCypherProcedures, PeriodicBatches) {
  run_cases({
      {"CALL apoc.periodic.commit('RETURN 0 AS c', {})", "[0, 0]"},
      {"CALL apoc.periodic.commit('MATCH (n:Nope) RETURN 1 AS c', {})", "[0, 0]"},
      {"CALL apoc.periodic.commit('RETURN \"5\" AS c', {})", "[0, 0]"},
      {"UNWIND range(1, 10) AS i CREATE (:T {i: i}) WITH count(*) AS made "
       "CALL apoc.periodic.commit('MATCH (t:T) WHERE NOT t:Done WITH t LIMIT $n SET t:Done "
       "RETURN count(t) AS c', {n: 4}) YIELD updates, executions RETURN made, updates, executions",
       "[10, 10, 3]"},
      {"CALL apoc.periodic.commit('RETURN $x AS c', null)",
       "error: semantic error: Expected parameter(s): x"},
      {"CALL apoc.periodic.commit(42)",
       "error: type error: statement must be a STRING, got INTEGER"},
      {"CALL apoc.periodic.commit()",
       "error: semantic error: apoc.periodic.commit is missing argument 1"},
      {"CALL apoc.periodic.iterate('MATCH (n:Nope) RETURN n', 'CREATE (:X)', {}) "
       "YIELD batches, total, committedOperations RETURN batches, total, committedOperations",
       "[0, 0, 0]", "MATCH (x:X) RETURN count(x)", "[0]"},
      {"CALL apoc.periodic.iterate('UNWIND range(1, 25) AS i RETURN i', 'CREATE (:It {i: $i})', "
       "{batchSize: 10})",
       "[3, 25, 0, 25, 0, 0, 0, {}, false]", "MATCH (n:It) RETURN sum(n.i)", "[325]"},
      {"UNWIND [0, -3, 2.5, 'x'] AS b CALL apoc.periodic.iterate('UNWIND range(1, 25) AS i "
       "RETURN i', 'RETURN $i', {batchSize: b}) YIELD batches RETURN batches",
       "[1] [1] [1] [1]"},
      {"CALL apoc.periodic.iterate('UNWIND [1, 2, 0] AS i RETURN i', 'CREATE (:It {v: 1 / $i})', "
       "{})",
       "error: type error: division by zero", "MATCH (n:It) RETURN count(n)", "[2]"},
      {"CALL apoc.periodic.iterate('RETURN 1 AS a, 2 AS b', 'CREATE (:P {a: $a, b: $b})', {})",
       "[1, 1, 0, 1, 0, 0, 0, {}, false]", "MATCH (p:P) RETURN p.a, p.b", "[1, 2]"},
      {"CALL apoc.periodic.iterate(42, 'RETURN 1')",
       "error: type error: outer statement must be a STRING, got INTEGER"},
      {"CALL apoc.periodic.iterate('RETURN 1 AS i', null)",
       "error: type error: inner statement must be a STRING, got NULL"},
      {"CALL apoc.periodic.iterate('RETURN 1 AS i')",
       "error: semantic error: apoc.periodic.iterate is missing argument 2"},
  });
}

// The time box of runTimeboxed applies to its nested run only: the statement's own deadline is
// back afterwards, whether the run succeeded or timed out, and an earlier one is never extended.
TEST(ApocCypherProcedures, TimeboxKeepsTheStatementsDeadline) {
  core::GraphStore graph;
  const auto run_under = [&](std::optional<std::int64_t> deadline, const char* text) {
    eval::QueryContext context;
    context.deadline_ns = deadline;
    eval::QueryContextGuard guard(context);
    std::string outcome = "ok";
    try {
      executor::CompiledQuery compiled = executor::compile_query(text, graph);
      executor::run_plan(compiled.plan, graph);
    } catch (const CypherError& e) {
      outcome = e.what();
    }
    EXPECT_EQ(context.deadline_ns, deadline) << text;
    return outcome;
  };
  const char* slow =
      "CALL apoc.cypher.runTimeboxed('UNWIND range(1, 3000) AS i UNWIND range(1, 3000) AS j "
      "RETURN count(*) AS c', {}, 0)";
  const std::string timed_out = "runtime error: query timed out (exceeded LUMIVALE_QUERY_TIMEOUT)";
  const std::int64_t later = platform::monotonic_ns() + std::int64_t{60} * 1'000'000'000;
  EXPECT_EQ(run_under(std::nullopt, slow), timed_out);
  EXPECT_EQ(run_under(later, slow), timed_out);
  EXPECT_EQ(run_under(later, "CALL apoc.cypher.runTimeboxed('RETURN 1 AS a', {}, 100000)"), "ok");
  // An earlier deadline stays in force under a longer time box.
  const std::int64_t passed = platform::monotonic_ns() - 1;
  EXPECT_EQ(run_under(passed,
                      "CALL apoc.cypher.runTimeboxed('UNWIND range(1, 100000) AS i "
                      "RETURN count(i) AS c', {}, 100000)"),
            timed_out);
}

}  // namespace
