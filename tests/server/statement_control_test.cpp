// Which statements the front ends run on the administrators' lane: SHOW and TERMINATE
// TRANSACTIONS by their leading words, whatever the case and blanks, and nothing that only starts
// alike; which of them need no snapshot (the compiled plan decides); and the reader slots that
// callers without ADMIN's rights leave to administrators.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/tx/shared_graph.h"
#include "cypher/session/principal.h"
#include "libraries/register_libraries.h"
#include "server/statement/autocommit.h"
#include "server/statement/reader_wait.h"
#include "server/statement/running_statements.h"

namespace lumivale::server::statement {
namespace {

TEST(ControlsRunningStatements, LeadingWordsDecide) {
  struct Case {
    const char* text;
    bool controls;
  };
  const Case cases[] = {
      {"SHOW TRANSACTIONS", true},
      {"  show\n tx", true},
      {"SHOW TRANSACTION YIELD transactionId WHERE username = 'a'", true},
      {"TERMINATE TRANSACTION 'neo4j-transaction-3'", true},
      {"terminate Transactions $ids", true},
      {"SHOW TRANSACTIONS;", true},
      {"SHOW TRANSACTIONSX", false},
      {"SHOW INDEXES", false},
      {"SHOW", false},
      {"TERMINATE", false},
      {"MATCH (n) RETURN n", false},
      {"CALL apoc.util.sleep(100) RETURN 1", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(controls_running_statements(c.text), c.controls) << c.text;
}

TEST(RunningStatementsOnly, ThePlanDecides) {
  libraries::register_libraries();
  core::SharedGraph graph{core::GraphStore()};
  struct Case {
    const char* text;
    bool without_snapshot;
  };
  const Case cases[] = {
      {"SHOW TRANSACTIONS", true},
      {"SHOW TRANSACTIONS YIELD transactionId, username WHERE username = 'a' "
       "RETURN transactionId ORDER BY transactionId SKIP 1 LIMIT 2",
       true},
      {"SHOW TRANSACTIONS YIELD * WHERE reduce(s = 0, x IN range(1, 3) | s + x) > 0 "
       "RETURN count(*) AS n",
       true},
      {"TERMINATE TRANSACTIONS 'a', ['b']", true},
      {"TERMINATE TRANSACTIONS [x IN ['a'] | x]", true},
      {"EXPLAIN SHOW TRANSACTIONS", true},
      // Whatever can reach the graph takes a snapshot as any read.
      {"SHOW TRANSACTIONS YIELD * WHERE EXISTS { MATCH (n) }", false},
      {"SHOW TRANSACTIONS YIELD * WHERE size([(n)-->() | n]) > 0", false},
      {"SHOW TRANSACTIONS YIELD * WHERE apoc.coll.sum([1]) > 0", false},
      {"TERMINATE TRANSACTIONS COUNT { MATCH (n) }", false},
      {"SHOW INDEXES", false},
      {"RETURN 1", false},
      {"MATCH (n) RETURN n", false},
  };
  for (const Case& c : cases) {
    const Statement s = prepare_statement(graph, c.text, {}, cypher::session::Principal(), false);
    EXPECT_EQ(reads_running_statements_only(*s.prepared), c.without_snapshot) << c.text;
  }
  // It runs with every reader slot taken.
  std::vector<core::ReadTx> held;
  for (std::size_t i = 0; i < core::ReaderSlots::kMaxReaders; ++i)
    held.push_back(graph.begin_read());
  const Statement s = prepare_statement(graph, "TERMINATE TRANSACTIONS [x IN ['a', 'b'] | x]", {},
                                        cypher::session::Principal(), false);
  const cypher::session::QueryResult r = run_on_running_statements(
      graph, s.prepared, s.merged_parameters, cypher::session::Principal(), std::nullopt, nullptr,
      "lumivale", s.text);
  ASSERT_EQ(r.records.size(), 2u);
  EXPECT_EQ(r.records[0][0].as_string(), "a");
  EXPECT_EQ(r.records[1][0].as_string(), "b");
}

TEST(AdminReaderReserve, OthersLeaveTheLastSlots) {
  core::SharedGraph graph{core::GraphStore()};
  const auto now = std::chrono::steady_clock::now();
  constexpr std::size_t kOthers = core::ReaderSlots::kMaxReaders - kAdminReaderReserve;
  const ReaderCaller kOther{std::nullopt, false};
  const ReaderCaller kAdmin{std::nullopt, true};
  std::vector<std::unique_ptr<core::ReadTx>> held;
  for (std::size_t i = 0; i < kOthers; ++i) {
    std::optional<core::ReadTx> read = begin_read_for(graph, now, kOther).read;
    ASSERT_TRUE(read) << i;
    held.push_back(std::make_unique<core::ReadTx>(std::move(*read)));
  }
  // Past the others' share: refused to them (also when waiting a little), open to an ADMIN.
  EXPECT_FALSE(begin_read_for(graph, now, kOther).read);
  EXPECT_FALSE(begin_read_for(graph, now + std::chrono::milliseconds(5), kOther).read);
  for (std::size_t i = 0; i < kAdminReaderReserve; ++i) {
    std::optional<core::ReadTx> read = begin_read_for(graph, now, kAdmin).read;
    ASSERT_TRUE(read) << i;
    held.push_back(std::make_unique<core::ReadTx>(std::move(*read)));
  }
  EXPECT_FALSE(begin_read_for(graph, now, kAdmin).read);
  // The reserve counts every read held: a slot an ADMIN gives back stays in it.
  held.pop_back();
  EXPECT_FALSE(begin_read_for(graph, now, kOther).read);
  EXPECT_TRUE(begin_read_for(graph, now, kAdmin).read);
  // Once the ADMINs' reads are over and one of the others', another of theirs gets one.
  held.erase(held.begin() + (kOthers - 1), held.end());
  EXPECT_TRUE(begin_read_for(graph, now, kOther).read);
  held.push_back(std::make_unique<core::ReadTx>(*begin_read_for(graph, now, kOther).read));
  EXPECT_FALSE(begin_read_for(graph, now, kOther).read);
}

TEST(StatementLane, AdministratorsGoBesideTheStatements) {
  // With an idle pool only their SHOW and TERMINATE TRANSACTIONS take the administrators' lane;
  // nobody else's statements ever do.
  EXPECT_EQ(statement_lane(true, true), Lane::Admin);
  EXPECT_EQ(statement_lane(true, false), Lane::Statements);
  EXPECT_EQ(statement_lane(false, true), Lane::Statements);
  EXPECT_EQ(statement_lane(false, false), Lane::Statements);
}

}  // namespace
}  // namespace lumivale::server::statement
