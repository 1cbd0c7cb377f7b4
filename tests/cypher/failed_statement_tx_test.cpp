// A statement that fails inside a caller's write transaction takes back its own writes and only
// those: the statements before it stay, the transaction goes on, indexes and counts agree with
// the data, and a later commit is durable without a trace of the failed statement.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/graph/graph_error.h"
#include "core/storage/database.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "cypher/cypher_error.h"
#include "cypher/executor/result_stream.h"
#include "cypher/session/session.h"
#include "cypher/values/fmt_value.h"
#include "tests/core/storage_test_util.h"

namespace lumivale::cypher {
namespace {


std::string rows(core::GraphAccess& g, const std::string& query) {
  std::string out;
  for (const auto& record : session::execute_query(g, query, {}).records) {
    if (!out.empty()) out += " ";
    out += values::fmt_value(CypherValue::list(record));
  }
  return out;
}

// What the statements can see of the graph: its nodes and relationships, the counts the store
// keeps, and the index's answers for each key (an index entry left behind or missing shows).
std::string state(core::GraphAccess& g) {
  std::string out = rows(g, "MATCH (n) RETURN labels(n), properties(n) ORDER BY n.k, labels(n)[0]");
  out += " | " + rows(g, "MATCH (a)-[r]->(b) RETURN a.k, type(r), properties(r), b.k ORDER BY a.k");
  out += " | nodes " + std::to_string(g.node_count()) + " rels " + std::to_string(g.edge_count()) +
         " A " + std::to_string(g.node_count_with_label("A")) + " R " +
         std::to_string(g.edge_count_with_type("R"));
  for (int k = 0; k <= 12; ++k) {
    const std::string by_index =
        rows(g, "MATCH (a:A) WHERE a.k = " + std::to_string(k) + " RETURN count(a)");
    if (by_index != "[0]") out += " | k=" + std::to_string(k) + ": " + by_index;
  }
  return out;
}

// Each writes (nodes, relationships, properties, labels, deletions) and then fails.
const char* const kFailing[] = {
    "CREATE (:A {k: 7}) WITH 1 AS x UNWIND [1, 0] AS d RETURN 1 / d",
    "UNWIND [1, 2, 0] AS d CREATE (:A {k: 8 + d}) RETURN 1 / d",
    "MATCH (a:A {k: 1}) SET a.k = 5, a.extra = 'x' WITH a UNWIND [1, 0] AS d RETURN 1 / d",
    "MATCH (a:A {k: 1}) SET a:C REMOVE a:A WITH a UNWIND [0] AS d RETURN 1 / d",
    "MATCH (a:A {k: 1}), (b:B) CREATE (a)-[:R {w: 2}]->(b), (b)-[:R]->(:A {k: 9}) "
    "WITH a UNWIND [0] AS d RETURN 1 / d",
    "MATCH (a:A {k: 1}) DETACH DELETE a WITH 1 AS x UNWIND [0] AS d RETURN 1 / d",
    "MATCH ()-[r:R]->() SET r.w = 3 WITH r UNWIND [0] AS d RETURN 1 / d",
    // The constraint refuses the second node: the first one goes with it.
    "UNWIND [10, 0] AS k CREATE (:A:Q {k: k})",
};

void setup_schema(core::SharedGraph& shared) {
  core::WriteTx tx = shared.begin_write();
  rows(tx, "CREATE INDEX a_k FOR (n:A) ON (n.k)");
  tx.commit();
  core::WriteTx data = shared.begin_write();
  rows(data, "CREATE CONSTRAINT a_unique FOR (n:Q) REQUIRE n.k IS UNIQUE");
  rows(data, "CREATE (:A:Q {k: 0})");
  data.commit();
}

TEST(FailedStatementTx, TheFailedStatementGoesTheEarlierOnesStay) {
  core::SharedGraph shared{core::GraphStore()};
  setup_schema(shared);
  core::WriteTx tx = shared.begin_write();
  rows(tx, "CREATE (:A {k: 1})-[:R {w: 1}]->(:B {k: 2})");
  const std::string kept = state(tx);
  ASSERT_NE(kept.find("k=1: [1]"), std::string::npos) << kept;
  for (const char* statement : kFailing) {
    const std::string text = statement;
    bool failed = false;
    try {
      session::execute_query(tx, text, {});
    } catch (const CypherError&) {
      failed = true;
    } catch (const core::GraphError&) {
      failed = true;
    }
    EXPECT_TRUE(failed) << text;
    EXPECT_EQ(state(tx), kept) << text;
  }
  // The transaction goes on and commits what it kept and what came after.
  rows(tx, "MATCH (a:A {k: 1}) SET a.k = 4");
  tx.commit();
  EXPECT_EQ(rows(shared.graph(), "MATCH (a:A) RETURN a.k ORDER BY a.k"), "[0] [4]");
  EXPECT_EQ(rows(shared.graph(), "MATCH (a:A) WHERE a.k = 1 RETURN count(a)"), "[0]");
}

// Prepared statements, shared or not, and streams that fail as they open take the same way back.
TEST(FailedStatementTx, PreparedStatementsAndStreamsTakeBackTheirWrites) {
  core::SharedGraph shared{core::GraphStore()};
  setup_schema(shared);
  core::WriteTx tx = shared.begin_write();
  rows(tx, "CREATE (:A {k: 1})");
  const std::string kept = state(tx);
  const session::PreparedQuery returning = session::prepare_query(
      tx, "UNWIND [1, 2, 0] AS d CREATE (:A {k: 8 + d}) WITH d ORDER BY d RETURN 1 / d", {});
  EXPECT_THROW(session::execute_prepared(tx, returning, {}), CypherError);
  EXPECT_EQ(state(tx), kept);
  // A statement without rows runs to its end as its stream opens.
  const auto silent = std::make_shared<const session::PreparedQuery>(session::prepare_query(
      tx, "UNWIND [1, 2, 0] AS d CREATE (:A {k: 8 + d}) WITH d WHERE 1 / d > 5 CREATE (:B)", {}));
  EXPECT_THROW(session::open_prepared_stream(tx, *silent, {}), CypherError);
  EXPECT_EQ(state(tx), kept);
  EXPECT_THROW(session::open_prepared_stream(tx, silent, {}), CypherError);
  EXPECT_EQ(state(tx), kept);
  EXPECT_THROW(session::execute_prepared(tx, silent, {}), CypherError);
  EXPECT_EQ(state(tx), kept);
  tx.commit();
  EXPECT_EQ(rows(shared.graph(), "MATCH (a:A) RETURN a.k ORDER BY a.k"), "[0] [1]");
}

// A streamed write whose rows fail late: row 10,000 divides by zero, long after the first rows
// (and their writes) were handed out.
constexpr const char* kFailsLate =
    "UNWIND range(1, 20000) AS i CREATE (n:A {k: 100 + i}) RETURN n.k AS k, 1 / (10000 - i) AS x";

// Pulls `stream` the way a front end does (`how`) until it ends or fails; the rows pulled before
// the failure.
std::size_t pull_until_failure(executor::ResultStream& stream, core::GraphAccess& g,
                               const std::string& how, bool& failed) {
  std::size_t pulled = 0;
  failed = false;
  try {
    if (how == "records") {
      while (stream.next_output_record(g)) ++pulled;
    } else if (how == "rows") {
      while (stream.next_row(g)) ++pulled;
    } else {
      stream.want_encoded([](const frame::Row&, const core::GraphAccess&,
                             std::vector<std::uint8_t>& out) { out.push_back(1); });
      std::vector<std::uint8_t> bytes;
      // A front end that tells the client whether more follows asks after each batch.
      while (how != "has_more" || stream.has_more(g)) {
        const std::size_t n = how == "skipped" ? stream.skip_encoded(g, 1000)
                                               : stream.next_encoded(g, bytes, 1000, 1 << 20);
        if (n == 0) break;
        pulled += n;
      }
    }
  } catch (const CypherError&) {
    failed = true;
  }
  return pulled;
}

// The statement's writes go when a pull fails, also those of the rows pulled before: the
// transaction is back where the statement began, its earlier statements kept, and it goes on.
TEST(FailedStatementTx, AStreamThatFailsOnALaterPullTakesBackTheRowsPulledBefore) {
  for (const char* how : {"records", "rows", "has_more", "encoded", "skipped"}) {
    SCOPED_TRACE(how);
    core::SharedGraph shared{core::GraphStore()};
    setup_schema(shared);
    core::WriteTx tx = shared.begin_write();
    rows(tx, "CREATE (:A {k: 1})-[:R {w: 1}]->(:B {k: 2})");
    const std::string kept = state(tx);
    for (const bool shared_plan : {false, true}) {
      SCOPED_TRACE(shared_plan ? "shared plan" : "own plan");
      auto prepared =
          std::make_shared<const session::PreparedQuery>(session::prepare_query(tx, kFailsLate, {}));
      session::PreparedStream opened = shared_plan
                                           ? session::open_prepared_stream(tx, prepared, {})
                                           : session::open_prepared_stream(tx, *prepared, {});
      auto* stream = std::get_if<executor::ResultStream>(&opened);
      ASSERT_NE(stream, nullptr);
      bool failed = false;
      const std::size_t pulled = pull_until_failure(*stream, tx, how, failed);
      EXPECT_TRUE(failed);
      // The failure came on a later pull, after rows were handed out.
      EXPECT_GT(pulled, 0u);
      EXPECT_LT(pulled, 10000u);
      // The ended stream hands out nothing more and takes nothing back again.
      EXPECT_FALSE(stream->next_row(tx));
      EXPECT_EQ(rows(tx, "MATCH (n:A) WHERE n.k > 100 RETURN count(n)"), "[0]");
      EXPECT_EQ(rows(tx, "MATCH (n:A) WHERE n.k = 105 RETURN count(n)"), "[0]");
      EXPECT_EQ(state(tx), kept);
    }
    // The transaction goes on: a later statement writes, the commit holds it and the earlier one.
    rows(tx, "CREATE (:A {k: 3})");
    tx.commit();
    EXPECT_EQ(rows(shared.graph(), "MATCH (a:A) RETURN a.k ORDER BY a.k"), "[0] [1] [3]");
    EXPECT_EQ(shared.graph().node_count(), 4u);
  }
}

// A stream that reads takes no mark: a failing read leaves the transaction's writes as they are,
// those of the streamed write before it included.
TEST(FailedStatementTx, AFailingReadStreamTakesNothingBack) {
  core::SharedGraph shared{core::GraphStore()};
  setup_schema(shared);
  core::WriteTx tx = shared.begin_write();
  rows(tx, "CREATE (:A {k: 1})");
  auto write = std::make_shared<const session::PreparedQuery>(
      session::prepare_query(tx, "UNWIND range(1, 3) AS i CREATE (n:A {k: 100 + i}) RETURN n.k", {}));
  session::PreparedStream writing = session::open_prepared_stream(tx, write, {});
  auto* w = std::get_if<executor::ResultStream>(&writing);
  ASSERT_NE(w, nullptr);
  while (w->next_output_record(tx)) {
  }
  w->finish();
  auto read = std::make_shared<const session::PreparedQuery>(
      session::prepare_query(tx, "UNWIND [1, 1, 0] AS d RETURN 1 / d", {}));
  session::PreparedStream reading = session::open_prepared_stream(tx, read, {});
  auto* r = std::get_if<executor::ResultStream>(&reading);
  ASSERT_NE(r, nullptr);
  bool failed = false;
  pull_until_failure(*r, tx, "records", failed);
  EXPECT_TRUE(failed);
  EXPECT_EQ(rows(tx, "MATCH (n:A) RETURN n.k ORDER BY n.k"), "[0] [1] [101] [102] [103]");
  tx.commit();
  EXPECT_EQ(shared.graph().node_count(), 5u);
}

TEST(FailedStatementTx, ALaterCommitIsDurableWithoutTheFailedStatement) {
  for (const bool checkpoint : {true, false}) {
    SCOPED_TRACE(checkpoint ? "closed with a checkpoint" : "redo log only");
    core::TempDir dir;
    std::string committed;
    {
      auto db = core::Database::open(dir.path() / "g.lmvb", true);
      setup_schema(db->shared());
      {
        core::WriteTx tx = db->shared().begin_write();
        rows(tx, "CREATE (:A {k: 1})-[:R {w: 1}]->(:B {k: 2})");
        for (const char* statement : kFailing) {
          try {
            session::execute_query(tx, statement, {});
          } catch (const CypherError&) {
          } catch (const core::GraphError&) {
          }
        }
        // A stream that fails late leaves nothing in the redo log either.
        session::PreparedStream opened =
            session::open_prepared_stream(tx, session::prepare_query(tx, kFailsLate, {}), {});
        auto* stream = std::get_if<executor::ResultStream>(&opened);
        ASSERT_NE(stream, nullptr);
        bool failed = false;
        EXPECT_GT(pull_until_failure(*stream, tx, "records", failed), 0u);
        EXPECT_TRUE(failed);
        rows(tx, "MATCH (b:B) CREATE (b)-[:R {w: 4}]->(:A {k: 3})");
        tx.commit();
      }
      committed = state(db->shared().graph());
      if (!checkpoint) core::Database::take_loaded_graph(std::move(db));
    }
    EXPECT_EQ(committed.find("k=7"), std::string::npos) << committed;
    auto db = core::Database::open(dir.path() / "g.lmvb", true);
    EXPECT_EQ(state(db->shared().graph()), committed);
    EXPECT_EQ(rows(db->shared().graph(), "MATCH (a:A) RETURN a.k ORDER BY a.k"), "[0] [1] [3]");
  }
}

}  // namespace
}  // namespace lumivale::cypher
