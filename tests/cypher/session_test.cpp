// The session API end to end: statements keep their parameters, clock and user to themselves,
// streams carry their own context across pulls and threads, EXPLAIN changes nothing, and a
// caller-held write transaction decides the fate of every statement run on it.
#include "cypher/session/session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/graph/graph_store.h"
#include "core/tx/shared_graph.h"
#include "cypher/cypher_error.h"

using namespace lumivale;
using namespace lumivale::cypher;

namespace {

session::ParameterMap params_p(std::int64_t p) {
  session::ParameterMap m;
  m["p"] = CypherValue::integer(p);
  return m;
}

std::int64_t next_p(executor::ResultStream& s, const core::GraphAccess& graph) {
  auto record = s.next_output_record(graph);
  return record ? record->at(0).as_int() : -1;
}

TEST(SessionApi, LiveStreamsKeepTheirOwnParameters) {
  core::GraphStore graph;
  const auto prepared =
      session::prepare_query(graph, "UNWIND [1, 2, 3] AS x RETURN $p + x AS v", params_p(0));
  EXPECT_EQ(prepared.columns, std::vector<std::string>{"v"});
  auto a = session::open_prepared_stream(graph, prepared, params_p(10));
  auto b = session::open_prepared_stream(graph, prepared, params_p(20));
  ASSERT_TRUE(std::holds_alternative<executor::ResultStream>(a));
  ASSERT_TRUE(std::holds_alternative<executor::ResultStream>(b));
  auto& sa = std::get<executor::ResultStream>(a);
  auto& sb = std::get<executor::ResultStream>(b);
  EXPECT_EQ(next_p(sa, graph), 11);
  EXPECT_EQ(next_p(sb, graph), 21);
  EXPECT_EQ(next_p(sa, graph), 12);
  std::int64_t on_other_thread = 0;
  std::thread([&] { on_other_thread = next_p(sb, graph); }).join();
  EXPECT_EQ(on_other_thread, 22);
  EXPECT_EQ(next_p(sa, graph), 13);
  EXPECT_EQ(next_p(sb, graph), 23);
  EXPECT_EQ(next_p(sa, graph), -1);
  // Nothing of either stream is installed on this thread.
  EXPECT_EQ(eval::current_query_context(), nullptr);
}

TEST(SessionApi, FailedStatementLeavesNoParametersBehind) {
  core::GraphStore graph;
  EXPECT_EQ(
      session::execute_query(graph, "RETURN $p AS p", params_p(4)).records.at(0).at(0).as_int(), 4);
  EXPECT_THROW(session::execute_query(graph, "RETURN $p AS p, 1 / 0 AS boom", params_p(5)),
               CypherError);
  EXPECT_EQ(eval::current_query_context(), nullptr);
  try {
    session::execute_query(graph, "RETURN $p AS p", {});
    ADD_FAILURE() << "a parameter leaked into the next statement";
  } catch (const CypherError& e) {
    EXPECT_NE(std::string(e.what()).find("p"), std::string::npos) << e.what();
  }
}

TEST(SessionApi, ExplainOfAWriteChangesNothing) {
  core::GraphStore graph;
  const auto result = session::execute_query(graph, "EXPLAIN CREATE (n)", {});
  EXPECT_TRUE(result.records.empty());
  EXPECT_TRUE(result.columns.empty());
  EXPECT_TRUE(result.plan.has_value());
  EXPECT_EQ(result.statistics, eval::QueryStatistics{});
  EXPECT_EQ(result.kind, executor::QueryKind::Write);
  EXPECT_EQ(graph.node_count(), 0u);
  const auto prepared = session::prepare_query(graph, "CREATE (n)", {});
  EXPECT_EQ(prepared.kind, executor::QueryKind::Write);
}

TEST(SessionApi, CallerHeldWriteTransactionRollsBackEveryStatement) {
  core::SharedGraph shared{core::GraphStore{}};
  {
    core::WriteTx tx = shared.begin_write();
    session::execute_query(tx, "EXPLAIN CREATE (:A)", {});
    EXPECT_EQ(session::execute_query(tx, "CREATE (:A)", {}).statistics.nodes_created, 1u);
    EXPECT_EQ(tx.node_count(), 1u);
    tx.rollback();
  }
  {
    core::WriteTx tx = shared.begin_write();
    for (int i = 0; i < 3; ++i) {
      const auto r = session::execute_query(tx, "CREATE (:A {v: $p})", params_p(i));
      EXPECT_EQ(r.statistics.nodes_created, 1u);
    }
    EXPECT_EQ(session::execute_query(tx, "MATCH (n:A) RETURN n.v AS v", {}).records.size(), 3u);
    tx.rollback();
  }
  core::ReadTx read = shared.begin_read();
  EXPECT_EQ(read.node_count(), 0u);
}

TEST(SessionApi, StatementClockAndSessionUserPerStatement) {
  core::GraphStore graph;
  session::set_session_user("ann");
  const auto r = session::execute_query(
      graph, "UNWIND [1, 2] AS x RETURN datetime.statement() AS t, session_user() AS u", {});
  ASSERT_EQ(r.records.size(), 2u);
  EXPECT_TRUE(r.records[0][0].as_date_time() == r.records[1][0].as_date_time());
  EXPECT_EQ(r.records[0][1].as_string(), "ann");
  session::set_session_user(std::nullopt);
  EXPECT_TRUE(
      session::execute_query(graph, "RETURN session_user() AS u", {}).records[0][0].is_null());
  // The statement instant is the statement's start, never later than a real-time reading made
  // while it runs, whichever the statement evaluates first.
  for (int i = 0; i < 50; ++i) {
    const auto clocks = session::execute_query(
        graph, "RETURN datetime.realtime() >= datetime.statement() AS ok", {});
    ASSERT_TRUE(clocks.records[0][0].as_bool()) << i;
  }
}

TEST(SessionApi, TimedAndTracedOperations) {
  core::GraphStore graph;
  // Each step is timed, and the steps together fit inside the call.
  const auto before = std::chrono::steady_clock::now();
  const auto timed = session::execute_query_timed(
      graph, "UNWIND range(1, 200000) AS x WITH x WHERE x % 7 = 0 RETURN sum(x) AS s", {});
  const auto wall = std::chrono::steady_clock::now() - before;
  ASSERT_EQ(timed.result.records.size(), 1u);
  EXPECT_EQ(timed.result.records[0][0].as_int(), 2857157142);
  EXPECT_GT(timed.parsing_time.count(), 0);
  EXPECT_GT(timed.planning_time.count(), 0);
  EXPECT_GT(timed.execution_time.count(), 0);
  EXPECT_LE(timed.parsing_time + timed.planning_time + timed.execution_time, wall);
  ::testing::internal::CaptureStderr();
  const auto traced = session::prepare_query_traced(graph, "RETURN 1 AS x", {});
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("[plan-trace] hints=", 0), 0u) << err;
  EXPECT_EQ(traced.query.columns, std::vector<std::string>{"x"});
  ::testing::internal::CaptureStderr();
  EXPECT_THROW(session::prepare_query_traced(graph, "RETURN 'open", {}), CypherError);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(SessionApi, MapOfListsToValue) {
  const auto v = session::map_of_lists_to_value({{"a", {CypherValue::integer(1)}}, {"b", {}}});
  EXPECT_EQ(debug_value_text(v), "{a: [1], b: []}");
}

}  // namespace

// The columns a statement reports: every name the statement writes, whatever its spelling, and
// none of the names the engine generates for anonymous elements and helpers.
TEST(SessionApi, ResultColumnsAreExactlyTheWrittenNames) {
  core::SharedGraph shared{core::GraphStore{}};
  core::WriteTx tx = shared.begin_write();
  session::execute_query(tx, "CREATE (:A {v: 1})-[:R]->(:B {v: 2})", {});
  struct Case {
    const char* query;
    std::vector<std::string> columns;
  };
  const Case cases[] = {
      {"RETURN 1 AS __x, 2 AS y", {"__x", "y"}},
      {"RETURN 1 AS `__y`, 2 AS `a b`, 3 AS `_`", {"__y", "a b", "_"}},
      {"WITH 1 AS __x RETURN *", {"__x"}},
      {"UNWIND [1] AS __u RETURN *", {"__u"}},
      {"MATCH (__a:A)-[__r]->() RETURN *", {"__a", "__r"}},
      {"MATCH (a:A)-->(:B) RETURN *", {"a"}},
      {"MATCH (:A|B)-[:R|S]->(b) RETURN *", {"b"}},
      {"MATCH (a)-[*]->(b) RETURN *", {"a", "b"}},
      {"MATCH (__anon_0:A)-->() RETURN __anon_0.v AS __anon_1", {"__anon_1"}},
      {"UNWIND [1] AS x WHEN x > 0 THEN RETURN * ELSE RETURN *", {"x"}},
      {"MATCH (__n:A) RETURN count(__n) AS __c", {"__c"}},
      {"RETURN 1 AS __x UNION RETURN 2 AS __x", {"__x"}},
      {"WITH 1 AS a RETURN * UNION WITH 2 AS a RETURN *", {"a"}},
      {"MERGE (m:M)-[:T]->(:M2) RETURN *", {"m"}},
      {"CREATE (c:C)-[:T]->() RETURN *", {"c"}},
      {"WITH 1 AS a WITH `a` RETURN *", {"a"}},
      // An unnamed RETURN item is named as written.
      {"WITH 1 AS a RETURN `a`, a + 1", {"`a`", "a + 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const auto prepared = session::prepare_query(tx, c.query, {});
    const auto result = session::execute_query(tx, c.query, {});
    EXPECT_EQ(result.columns, c.columns);
    ASSERT_FALSE(result.records.empty());
    for (const auto& record : result.records) EXPECT_EQ(record.size(), c.columns.size());
    if (!prepared.columns.empty()) {
      EXPECT_EQ(prepared.columns, c.columns);
    }
  }
  // A quoted variable passed on by WITH keeps its value under its name.
  const auto quoted = session::execute_query(tx, "WITH 1 AS a WITH `a` RETURN a", {});
  ASSERT_EQ(quoted.records.size(), 1u);
  EXPECT_EQ(quoted.records[0].at(0).as_int(), 1);
  // A generated name cannot be written: a quoted name ends at its first backtick.
  EXPECT_THROW(session::execute_query(tx, "RETURN 1 AS ```anon_1`", {}), CypherError);
  tx.rollback();
}
