// CREATE through a write transaction makes a row batch's entities in one batch call; through the
// store itself it makes them row by row. Both must give the same rows, counters, errors and
// graph: every statement here runs both ways on the same start and the outcomes are compared.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "cypher/cypher_error.h"
#include "cypher/executor/compile_query.h"
#include "cypher/executor/plan_execution.h"
#include "tests/cypher/statement_run_util.h"

namespace lumivale::cypher {
namespace {

// The rows (or the error) and the counters of one statement.
std::string outcome(const core::GraphAccess& graph, const std::string& text) {
  eval::QueryContext context;
  eval::QueryContextGuard guard(context);
  std::string out;
  try {
    executor::CompiledQuery compiled = executor::compile_query(text, graph);
    executor::QueryResult result = executor::run_plan(compiled.plan, graph);
    for (const auto& record : result.records) {
      out += "(";
      for (const auto& v : record) out += debug_value_text(v) + ";";
      out += ")";
    }
  } catch (const CypherError& e) {
    out = std::string("error: ") + e.what();
  }
  for (const auto& [name, value] : eval::named_counters(context.statistics)) {
    if (value != 0) out += " " + std::string(name) + "=" + std::to_string(value);
  }
  return out;
}

// Every node and relationship with its labels, type, ends and properties.
std::string graph_text(const core::GraphAccess& graph) {
  return testing::run_statement(graph,
                                "MATCH (n) OPTIONAL MATCH (n)-[r]->(m) RETURN id(n), labels(n), "
                                "properties(n), type(r), id(r), properties(r), id(m) "
                                "ORDER BY id(n), id(r)");
}

core::GraphStore start() {
  core::GraphStore g;
  for (int i = 0; i < 4; ++i) g.create_node({"A"}, {{"id", core::PropertyValue(i)}});
  g.create_node({"B"}, {});
  return g;
}

TEST(CreateBatch, SameOutcomeAsRowByRow) {
  const std::vector<std::string> statements = {
      "UNWIND range(1, 5) AS i CREATE (n:L:M {i: i, s: toString(i)}) RETURN n, id(n)",
      "UNWIND [{a: 1}, {a: 2, b: 'x'}] AS r CREATE (n:R) SET n = r RETURN n",
      "UNWIND [{a: 1}, {a: 2, b: 'x'}, {}] AS r CREATE (:R {a: r.a, b: r.b})",
      "MATCH (a:A), (b:B) CREATE (a)-[r:T {w: a.id * 2}]->(b) RETURN r, id(r)",
      "MATCH (a:A), (b:A) WHERE b.id = a.id + 1 CREATE (a)-[:N]->(b)",
      "MATCH (a:A) CREATE (a)-[:S]->(a) WITH a MATCH (a)-[s:S]->() RETURN a.id, count(s)",
      // An anonymous new node between two bound ones, and new nodes on both ends.
      "MATCH (a:A {id: 1}), (b:B) CREATE (a)-[:X]->(:Mid {k: 1})-[:Y]->(b)",
      "UNWIND range(1, 3) AS i CREATE (:P {i: i})-[:E {i: i}]->(:Q {i: -i})",
      // Unnamed new nodes read back through a path, the relationship and a later MATCH.
      "CREATE p = (:P {i: 1})-[:E]->(:Q {k: 2})<-[:E]-(:P {i: 3}) "
      "RETURN p, nodes(p), [n IN nodes(p) | labels(n)]",
      "UNWIND range(1, 2) AS i CREATE (:P {i: i})-[e:E]->(:Q) RETURN e, startNode(e), endNode(e)",
      "UNWIND range(1, 2) AS i CREATE (:P {i: i})-[:E]->(:Q) WITH i MATCH (x:P {i: i})-->(y) "
      "RETURN x, y",
      // A property that reads the graph sees the creations of earlier rows.
      "UNWIND range(1, 3) AS i MATCH (a:A {id: 0}) CREATE (a)-[:D {n: size([(a)-[:D]->() | 1])}]->(a)",
      "UNWIND range(1, 3) AS i CREATE (:C {n: COUNT { MATCH (c:C) }})",
      // Failures part-way: the rows before the failing one are written first.
      "UNWIND [1, 2, 0, 3] AS i MATCH (a:A {id: 0}) CREATE (a)-[:F {v: 6 / i}]->(a)",
      "UNWIND [1, 2, 0, 3] AS i CREATE (:F {v: 6 / i})",
      // Rows of plain scalars go encoded, others as maps: both kinds between each other.
      "UNWIND range(1, 7) AS i CREATE (n:L:L {v: CASE i % 3 WHEN 0 THEN [i] WHEN 1 THEN 1.5 * i "
      "ELSE 'x' + toString(i) END, b: i > 3, d: CASE i WHEN 5 THEN date('2024-02-29') END}) "
      "RETURN n, id(n)",
      "UNWIND [1, 2, 3] AS i CREATE (:F {v: CASE WHEN i = 3 THEN [1, {a: 1}] ELSE i END})",
      // Map literals: a repeated key keeps its last value, nulls are left out, the entries are
      // evaluated in written order and their values checked in key order.
      "UNWIND [1, 2] AS i CREATE (n:K {a: i, b: null, a: i * 10, c: null, a2: [i]}) RETURN n",
      "UNWIND [1, 2] AS i CREATE (n:K {}) RETURN n",
      "UNWIND [1, 2] AS i CREATE (n:K {a: null, a: i}) RETURN n",
      "UNWIND [1] AS i CREATE (:K {z: 1 / 0, a: [1, {x: 1}]})",
      "UNWIND [1] AS i CREATE (:K {a: [1, {x: 1}], z: 1 / 0})",
      "MATCH (a:A {id: 0}) CREATE (:K {z: {x: 1}, b: a})",
      "MATCH (a:A {id: 0}) CREATE (:K {b: {x: 1}, z: a})",
      "MATCH (a:A {id: 0}) UNWIND [1, 2] AS i CREATE (a)-[r:W {b: i, a: null, b: -i}]->(a) "
      "RETURN r",
      "MATCH (a:A {id: 0}) UNWIND [1, 2] AS i CREATE (a)-[:W {b: i, z: [a]}]->(a)",
      "MATCH (a:A) OPTIONAL MATCH (a)-[:NONE]->(b) CREATE (a)-[:G]->(b)",
      "UNWIND [1, 'x'] AS v MATCH (a:A {id: 0}) WITH a, CASE v WHEN 1 THEN a ELSE v END AS e "
      "CREATE (a)-[:H]->(e)",
      // Relationships without properties: a null end anywhere fails before the first write,
      // whatever comes before it; a wrong kind writes the rows before it; of two null ends the
      // error names the one the clause checks first.
      "UNWIND [1, 2, 9, 3] AS i MATCH (a:A {id: 0}) OPTIONAL MATCH (b:A {id: i}) "
      "CREATE (a)-[:G]->(b)",
      "UNWIND [1, 'x', 2] AS v MATCH (a:A {id: 0}) WITH a, CASE v WHEN 'x' THEN v ELSE a END AS e "
      "CREATE (a)-[:H]->(e)",
      "UNWIND [1, 'x', null] AS v MATCH (a:A {id: 0}) "
      "WITH a, CASE v WHEN 1 THEN a WHEN 'x' THEN v ELSE null END AS e CREATE (e)-[:H]->(a)",
      "UNWIND [0, 1, 2] AS i MATCH (a:A {id: 0}) "
      "WITH CASE i WHEN 1 THEN null ELSE a END AS x, CASE i WHEN 0 THEN null ELSE a END AS y "
      "CREATE (x)-[:H]->(y)",
      "UNWIND [0, 1, 2] AS i MATCH (a:A {id: 0}) "
      "WITH CASE i WHEN 1 THEN null ELSE a END AS x, CASE i WHEN 0 THEN null ELSE a END AS y "
      "CREATE (y)<-[:H]-(x)",
  };
  for (const std::string& statement : statements) {
    SCOPED_TRACE(statement);
    core::GraphStore by_row = start();
    const std::string row_outcome = outcome(by_row, statement);
    core::SharedGraph shared(start());
    core::WriteTx tx = shared.begin_write();
    EXPECT_EQ(outcome(tx, statement), row_outcome);
    EXPECT_EQ(graph_text(tx), graph_text(by_row));
  }
}

// A constrained label or type keeps the check right after each creation, so the first row that
// breaks it fails the statement with the same text, and so does the batch path's neighbour.
TEST(CreateBatch, ConstrainedCreationsFailAtTheSameRow) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"CREATE CONSTRAINT u FOR (t:Tag) REQUIRE t.id IS UNIQUE",
       "UNWIND [1, 2, 1, 3] AS i CREATE (:Tag {id: i})"},
      {"CREATE CONSTRAINT r FOR ()-[r:R]-() REQUIRE r.id IS UNIQUE",
       "MATCH (a:A {id: 0}) UNWIND [1, 2, 2] AS i CREATE (a)-[:R {id: i}]->(a)"},
      {"CREATE CONSTRAINT e FOR (t:Tag) REQUIRE t.id IS NOT NULL",
       "UNWIND [1, null] AS i CREATE (:Tag:Other {id: i})"},
  };
  for (const auto& [constraint, statement] : cases) {
    SCOPED_TRACE(statement);
    core::GraphStore by_row = start();
    outcome(by_row, constraint);
    const std::string row_outcome = outcome(by_row, statement);
    EXPECT_NE(row_outcome.find("error"), std::string::npos) << row_outcome;
    core::SharedGraph shared(start());
    core::WriteTx tx = shared.begin_write();
    outcome(tx, constraint);
    EXPECT_EQ(outcome(tx, statement), row_outcome);
  }
}

}  // namespace
}  // namespace lumivale::cypher
