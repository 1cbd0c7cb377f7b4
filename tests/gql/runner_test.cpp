// The GQL runner: its error texts, the plan it prepares before any transaction, and the thread's
// query state after programs that fail at each stage.
#include "gql/runner/runner.h"

#include <gtest/gtest.h>

#include "core/graph/graph_store.h"
#include "core/interner.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "cypher/eval/query_context.h"
#include "cypher/session/session.h"

namespace lumivale::gql {
namespace {

using cypher::CypherError;
using cypher::eval::PatternMode;
using cypher::session::ParameterMap;

std::string error_of(const core::GraphAccess& graph, std::string_view text,
                     const ParameterMap& params = {}) {
  try {
    run_gql_program(graph, text, params);
  } catch (const CypherError& e) {
    return e.what();
  }
  return "no error";
}

TEST(GqlRunner, FrontEndErrorsBecomeOneSyntaxError) {
  core::GraphStore graph;
  struct Case {
    const char* text;
    const char* error;
    std::size_t position;
  };
  const Case cases[] = {
      // The lexer reports every error, the runner joins them in order.
      {"RETURN $ + 0x", "syntax error at position 7: GQL: 7..8: expected parameter name after "
                        "`$`; 11..13: expected hex digits",
       7},
      {"MATCH (n:A|B) RETURN n", nullptr, 9},
      {"", "syntax error at position 0: GQL: 0..0: cannot lower an empty program", 0},
  };
  for (const Case& c : cases) {
    try {
      run_gql_program(graph, c.text, {});
      ADD_FAILURE() << c.text << " ran";
    } catch (const CypherError& e) {
      EXPECT_EQ(e.kind(), CypherError::Kind::Syntax) << c.text;
      EXPECT_EQ(e.position(), c.position) << c.text;
      if (c.error != nullptr) {
        EXPECT_EQ(std::string(e.what()), c.error);
      }
    }
  }
  // Errors of the Cypher pipeline pass unchanged.
  EXPECT_EQ(error_of(graph, "MATCH (n) RETURN m"), "syntax error at position 0: Variable `m` not defined");
}

TEST(GqlRunner, PreparesThePlanBeforeAnyTransaction) {
  core::GraphStore graph;
  const PreparedGqlProgram write = prepare_gql_program(graph, "INSERT (:A {v: $p})", {});
  EXPECT_NE(write.query.kind, cypher::session::QueryKind::Read);
  const PreparedGqlProgram read =
      prepare_gql_program(graph, "MATCH WALK (a)-[e*2]-(b) RETURN a.v AS v, count(*)", {});
  EXPECT_EQ(read.query.kind, cypher::session::QueryKind::Read);
  EXPECT_EQ(read.query.columns, (std::vector<std::string>{"v", "count(*)"}));
  EXPECT_EQ(read.query.pattern_mode, PatternMode::Walk);
  // The first MATCH naming a mode decides it, also when a later one names ACYCLIC.
  EXPECT_EQ(prepare_gql_program(graph,
                                "MATCH WALK (a) MATCH ACYCLIC (a)-[*1..2]-(b) RETURN count(*) AS c",
                                {})
                .query.pattern_mode,
            PatternMode::Walk);
  EXPECT_EQ(graph.node_count(), 0u);
}

TEST(GqlRunner, FailuresLeaveNoStateOnTheThread) {
  core::SharedGraph shared{core::GraphStore{}};
  {
    core::WriteTx tx = shared.begin_write();
    run_gql_program(tx, "INSERT (:A)-[:R]->(:B)", {});
    tx.commit();
  }
  cypher::eval::QueryContext outer;
  cypher::eval::QueryContextGuard guard(outer);
  core::ReadTx tx = shared.begin_read();
  ParameterMap params;
  params["p"] = cypher::CypherValue::integer(0);
  // A WALK program failing while it runs, with parameters.
  EXPECT_NE(error_of(tx, "MATCH WALK (a)-[e*2]-(b) RETURN 1 / $p AS v", params), "no error");
  // A program failing in the checks, and one failing to lower.
  EXPECT_NE(error_of(tx, "MATCH WALK (a)-[e*2]-(b) RETURN m", params), "no error");
  EXPECT_NE(error_of(tx, "MATCH WALK (a:%) RETURN a", params), "no error");
  EXPECT_EQ(outer.pattern_mode, PatternMode::Trail);
  EXPECT_EQ(cypher::eval::find_query_parameter("p"), nullptr);
  // The next statement runs in its own mode and sees no parameter of the failed ones.
  const auto trail = run_gql_program(tx, "MATCH (a)-[e*2]-(b) RETURN count(*) AS c", {});
  ASSERT_EQ(trail.result.records.size(), 1u);
  EXPECT_EQ(trail.result.records[0][0].as_int(), 0);
  const auto walk = run_gql_program(tx, "MATCH WALK (a)-[e*2]-(b) RETURN count(*) AS c", {});
  EXPECT_EQ(walk.result.records[0][0].as_int(), 2);
  EXPECT_NE(error_of(tx, "RETURN $p AS v"), "no error");
  const auto cypher = cypher::session::execute_query(tx, "MATCH (a)-[e*2]-(b) RETURN count(*)", {});
  EXPECT_EQ(cypher.records[0][0].as_int(), 0);
}

TEST(GqlRunner, RunsWithTheCallersParameters) {
  core::GraphStore graph;
  ParameterMap params;
  params["p"] = cypher::CypherValue::integer(4);
  const auto r = run_gql_program(graph, "FOR x IN range(1, $p) FILTER x % 2 = 0 RETURN x", params);
  EXPECT_EQ(r.result.columns, std::vector<std::string>{"x"});
  ASSERT_EQ(r.result.records.size(), 2u);
  EXPECT_EQ(r.result.records[1][0].as_int(), 4);
}

// Programs that read names the graph does not hold intern none of them, and a program's new names
// go with its transaction when it fails or is rolled back.
TEST(GqlRunner, ReadsAndUndoneWritesLeaveTheNameTableAlone) {
  core::SharedGraph shared{core::GraphStore()};
  {
    core::WriteTx tx = shared.begin_write();
    run_gql_program(tx, "INSERT (:A {k: 1})-[:R]->(:B)", {});
    tx.commit();
  }
  const std::uint32_t names = shared.graph().interner().size();
  const char* const reads[] = {
      "MATCH (n:NoLabel) RETURN n",
      "MATCH (n) WHERE n.no_key = 1 RETURN count(*) AS c",
      "MATCH (a)-[r:NO_TYPE]->(b) RETURN count(r) AS c",
      "MATCH (n:A) RETURN n.no_key AS v",
      "MATCH (n:A) FILTER n.no_key IS NULL RETURN count(*) AS c",
  };
  for (const char* text : reads) {
    SCOPED_TRACE(text);
    {
      core::ReadTx read = shared.begin_read();
      run_gql_program(read, text, {});
    }
    core::WriteTx tx = shared.begin_write();
    run_gql_program(tx, text, {});
    tx.commit();
    EXPECT_EQ(shared.graph().interner().size(), names);
  }
  const char* const writes[] = {
      "INSERT (:NewLabel {new_key: 1})",
      "MATCH (a:A) SET a.new_key = 1",
      "MATCH (a:A) INSERT (a)-[:NEW_TYPE {new_key: 1}]->(:NewLabel)",
      "INSERT (:NewLabel {new_key: 1}) RETURN 1 / 0 AS v",
  };
  for (const char* text : writes) {
    SCOPED_TRACE(text);
    core::WriteTx tx = shared.begin_write();
    try {
      run_gql_program(tx, text, {});
    } catch (const CypherError&) {
    }
    tx.rollback();
    EXPECT_EQ(shared.graph().interner().size(), names);
  }
  core::WriteTx tx = shared.begin_write();
  run_gql_program(tx, "INSERT (:Fresh)", {});
  tx.commit();
  EXPECT_EQ(shared.graph().interner().name(names), "Fresh");
}

}  // namespace
}  // namespace lumivale::gql
