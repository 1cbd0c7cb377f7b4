// Nested statements run by procedures: only the passed parameters are visible, the caller's
// parameters and pattern mode are back after success and after every kind of error, writes and
// counters go to the calling statement, a plan beyond the procedure's effect is refused, and the
// deadline is shared, never extended.
#include "cypher/executor/nested_query.h"

#include <gtest/gtest.h>

#include <string>

#include "core/graph/graph_store.h"
#include "core/tx/shared_graph.h"
#include "cypher/cypher_error.h"
#include "cypher/session/session.h"
#include "platform/clock.h"

using namespace lumivale;
using namespace lumivale::cypher;
using procedure::ProcedureEffect;

namespace {

eval::ParameterMap params(std::initializer_list<std::pair<const char*, std::int64_t>> entries) {
  eval::ParameterMap map;
  for (const auto& [k, v] : entries) map.emplace(k, CypherValue::integer(v));
  return map;
}

std::string text_of(const executor::QueryResult& result) {
  std::string out;
  for (const std::string& c : result.columns) out += c + ";";
  for (const executor::Record& record : result.records) {
    out += "(";
    for (const CypherValue& v : record) out += debug_value_text(v) + ";";
    out += ")";
  }
  return out;
}

std::string run_text(const core::GraphAccess& graph, std::string_view text,
                     eval::ParameterMap parameters, ProcedureEffect allowed = ProcedureEffect::Write) {
  try {
    return text_of(executor::run_nested_query(graph, text, std::move(parameters), allowed, "p.q"));
  } catch (const CypherError& e) {
    return std::string("error: ") + e.what();
  }
}

TEST(NestedQuery, SeesOnlyItsParametersAndRestoresTheCallersStateOnEveryExit) {
  core::GraphStore graph;
  session::execute_query(graph, "CREATE (:N {v: 1})-[:R]->(:N {v: 2})", {});
  struct Case {
    const char* text;
    eval::ParameterMap parameters;
    ProcedureEffect allowed;
    const char* expected;
  };
  const Case cases[] = {
      {"RETURN $y AS y, 2 AS b", params({{"y", 7}}), ProcedureEffect::Read, "y;b;(7;2;)"},
      // The caller's $x is not visible.
      {"RETURN $x AS x", params({{"y", 7}}), ProcedureEffect::Read,
       "error: semantic error: Expected parameter(s): x"},
      // A statement naming a pattern mode sets it only for itself.
      {"MATCH WALK (a)-[*]->(b) RETURN b.v AS v", {}, ProcedureEffect::Read, "v;(2;)"},
      {"MATCH ACYCLIC (a)-[*]->(b) RETURN 1/0 AS v", {}, ProcedureEffect::Read,
       "error: type error: division by zero"},
      {"RETURN (", {}, ProcedureEffect::Read, "error: syntax error"},
      {"CREATE (:X)", {}, ProcedureEffect::Read,
       "error: semantic error: p.q may not run a statement that writes"},
      {"CREATE INDEX i FOR (n:N) ON (n.v)", {}, ProcedureEffect::Write,
       "error: semantic error: p.q may not run a statement that changes the schema"},
      {"CALL apoc.create.node(['X'], {}) YIELD node RETURN node", {}, ProcedureEffect::Read,
       "error: semantic error: p.q may not run a statement that writes"},
  };
  for (const Case& c : cases) {
    eval::QueryContext context;
    context.parameters = params({{"x", 1}});
    eval::QueryContextGuard guard(context);
    const std::string got = run_text(graph, c.text, c.parameters, c.allowed);
    EXPECT_TRUE(got.starts_with(c.expected)) << c.text << " gave " << got;
    ASSERT_EQ(context.parameters.size(), 1u) << c.text;
    EXPECT_EQ(debug_value_text(context.parameters.at("x")), "1") << c.text;
    EXPECT_EQ(context.pattern_mode, eval::PatternMode::Trail) << c.text;
    EXPECT_EQ(context.statistics, eval::QueryStatistics{}) << c.text;
  }
}

// A caller reading its parameters where its own caller keeps them: the nested statement sees
// only its own, and the caller reads its own again afterwards, also after an error.
TEST(NestedQuery, HidesAndRestoresBorrowedParameters) {
  core::GraphStore graph;
  const eval::ParameterMap outer = params({{"x", 1}});
  eval::QueryContext context;
  context.borrowed_parameters = &outer;
  eval::QueryContextGuard guard(context);
  EXPECT_EQ(run_text(graph, "RETURN $x AS x", params({{"y", 7}}), ProcedureEffect::Read)
                .rfind("error: semantic error: Expected parameter(s): x", 0),
            0u);
  EXPECT_EQ(run_text(graph, "RETURN $y AS y", params({{"y", 7}}), ProcedureEffect::Read),
            "y;(7;)");
  EXPECT_EQ(context.borrowed_parameters, &outer);
  EXPECT_TRUE(context.parameters.empty());
  const CypherValue* x = eval::find_query_parameter("x");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(debug_value_text(*x), "1");
}

TEST(NestedQuery, WritesAndCountsInTheCallersTransaction) {
  core::SharedGraph shared{core::GraphStore{}};
  core::WriteTx tx = shared.begin_write();
  eval::QueryContext context;
  eval::QueryContextGuard guard(context);
  EXPECT_EQ(run_text(tx, "CREATE (:A {v: $v})", params({{"v", 3}})), "");
  // A later nested statement of the same transaction sees the write.
  EXPECT_EQ(run_text(tx, "MATCH (a:A) RETURN a.v AS v", {}, ProcedureEffect::Read), "v;(3;)");
  EXPECT_EQ(context.statistics.nodes_created, 1u);
  EXPECT_EQ(context.statistics.properties_set, 1u);
  EXPECT_EQ(run_text(tx, "CREATE INDEX i FOR (n:A) ON (n.v)", {}, ProcedureEffect::Schema), "");
  EXPECT_EQ(context.statistics.indexes_added, 1u);
}

TEST(NestedQuery, AReadOnlyViewRefusesTheWriteItself) {
  core::SharedGraph shared{core::GraphStore{}};
  core::ReadTx tx = shared.begin_read();
  eval::QueryContext context;
  eval::QueryContextGuard guard(context);
  EXPECT_EQ(run_text(tx, "CREATE (:A)", {}), "error: graph error: read-only transaction");
}

TEST(NestedQuery, DeletesOverAReadOnlyViewFailInsteadOfCountingNothing) {
  core::SharedGraph shared{core::GraphStore{}};
  {
    core::WriteTx write = shared.begin_write();
    session::execute_query(write, "CREATE (:A)-[:R]->(:B)", {});
    write.commit();
  }
  core::ReadTx tx = shared.begin_read();
  eval::QueryContext context;
  eval::QueryContextGuard guard(context);
  for (const char* text : {"MATCH ()-[r]->() DELETE r", "MATCH (n) DETACH DELETE n",
                           "MATCH (n:A)-[r]->() DELETE r, n"}) {
    EXPECT_EQ(run_text(tx, text, {}), "error: graph error: read-only transaction") << text;
  }
  EXPECT_EQ(context.statistics.nodes_deleted, 0u);
  EXPECT_EQ(context.statistics.relationships_deleted, 0u);
}

TEST(NestedQuery, ThePassedDeadlineFailsTheRunAndStaysAsItWas) {
  core::GraphStore graph;
  eval::QueryContext context;
  context.deadline_ns = platform::monotonic_ns() - 1;
  const std::optional<std::int64_t> deadline = context.deadline_ns;
  eval::QueryContextGuard guard(context);
  EXPECT_EQ(run_text(graph, "UNWIND range(1, 100000) AS i RETURN count(i) AS c", {},
                     ProcedureEffect::Read),
            "error: runtime error: query timed out (exceeded LUMIVALE_QUERY_TIMEOUT)");
  EXPECT_EQ(context.deadline_ns, deadline);
}

TEST(NestedQuery, RecursionThroughProceduresEndsWithAnError) {
  core::GraphStore graph;
  eval::ParameterMap parameters;
  const char* text = "CALL apoc.cypher.run($q, {q: $q}) YIELD value RETURN value";
  parameters.emplace("q", CypherValue::string(text));
  eval::QueryContext context;
  eval::QueryContextGuard guard(context);
  EXPECT_EQ(run_text(graph, text, std::move(parameters), ProcedureEffect::Read),
            std::string("error: runtime error: ") + executor::kNestedTooDeepMessage);
}

}  // namespace
