// Triggers after writes, through the session API on a write transaction: what they see of the
// statement's changes, which of them run, and that a failing one fails the statement.
#include "cypher/executor/triggers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "cypher/apoc_base/trigger_registry.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"
#include "cypher/session/session.h"

namespace lumivale::cypher {
namespace {

// The registry is process-wide: each test starts and ends without triggers.
struct Triggers : ::testing::Test {
  void SetUp() override { apoc_trigger::take_all_triggers(""); }
  void TearDown() override { apoc_trigger::take_all_triggers(""); }

  static void install(std::string name, std::string query, bool paused = false,
                      std::string phase = "") {
    apoc_trigger::Trigger t{std::move(name), std::move(query), {}, {}, paused, {}};
    if (!phase.empty()) t.selector.emplace("phase", CypherValue::string(phase));
    apoc_trigger::add_trigger(std::move(t));
  }

  std::string rows(std::string_view query) {
    std::string out;
    for (const auto& record : session::execute_query(*tx, query, {}).records) {
      out += "(";
      for (const auto& v : record) out += debug_value_text(v) + ";";
      out += ")";
    }
    return out;
  }

  core::SharedGraph shared{core::GraphStore()};
  std::optional<core::WriteTx> tx{shared.begin_write()};
};

TEST_F(Triggers, SeeTheStatementsChanges) {
  rows("CREATE (:Old {k: 1})-[:R]->(:Old {k: 2})");
  install("log",
          "UNWIND $createdNodes AS n CREATE (:Created {labels: labels(n)}) "
          "WITH count(*) AS c UNWIND $deletedNodes AS d CREATE (:Deleted {id: id(d), k: d.k}) "
          "WITH count(*) AS c UNWIND $deletedRelationships AS r CREATE (:Gone {id: id(r)})");
  rows("MATCH (o:Old) DETACH DELETE o CREATE (:New)");
  // Substitute ids number deleted nodes and relationships together, in event order, from 2^62+1.
  EXPECT_EQ(rows("MATCH (c:Created) RETURN c.labels"), "(['New'];)(['New'];)");  // one per row
  EXPECT_EQ(rows("MATCH (d:Deleted) RETURN d.id - 4611686018427387904, d.k ORDER BY d.k"),
            "(2;1;)(3;2;)");
  EXPECT_EQ(rows("MATCH (g:Gone) RETURN g.id - 4611686018427387904"), "(1;)");
}

TEST_F(Triggers, PropertyAndLabelChanges) {
  rows("CREATE (:P {age: 30})");
  install("props",
          "UNWIND $assignedNodeProperties.age AS c CREATE (:Change {old: c.old, new: c.new}) "
          "WITH count(*) AS x UNWIND keys($assignedLabels) AS l CREATE (:Label {name: l})");
  rows("MATCH (p:P) SET p.age = 31, p:Q");
  EXPECT_EQ(rows("MATCH (c:Change) RETURN c.old, c.new"), "(30;31;)");
  EXPECT_EQ(rows("MATCH (l:Label) RETURN l.name"), "('Q';)");
}

TEST_F(Triggers, PausedRollbackPhaseAndNestedStatementsDoNotFire) {
  install("paused", "CREATE (:FromPaused)", true);
  install("rollback", "CREATE (:FromRollback)", false, "rollback");
  install("after", "CREATE (:Log)", false, "after");
  rows("CREATE (:X)");
  rows("CREATE (:X)");
  // The trigger's own CREATE fires nothing: one Log per statement.
  EXPECT_EQ(rows("MATCH (l:Log) RETURN count(l)"), "(2;)");
  EXPECT_EQ(rows("MATCH (n:FromPaused) RETURN count(n)"), "(0;)");
  EXPECT_EQ(rows("MATCH (n:FromRollback) RETURN count(n)"), "(0;)");
  // A statement that changes nothing runs no trigger.
  rows("MATCH (n:Nothing) SET n.x = 1");
  EXPECT_EQ(rows("MATCH (l:Log) RETURN count(l)"), "(2;)");
}

TEST_F(Triggers, AFailingTriggerFailsTheStatement) {
  install("bad", "RETURN 1 / 0");
  try {
    session::execute_query(*tx, "CREATE (:X)", {});
    ADD_FAILURE() << "the statement succeeded";
  } catch (const CypherError& e) {
    EXPECT_EQ(std::string(e.what()),
              "runtime error: trigger `bad` failed: type error: division by zero");
  }
  tx->rollback();
  tx.reset();
  tx.emplace(shared.begin_write());
  apoc_trigger::take_all_triggers("");
  EXPECT_EQ(rows("MATCH (x:X) RETURN count(x)"), "(0;)");
  install("bad", "RETURN 1 / 0");
  // The statement's parameters are its own again after the trigger failed.
  eval::QueryContext context;
  context.parameters.emplace("p", CypherValue::integer(7));
  eval::QueryContextGuard guard(context);
  EXPECT_THROW(executor::run_plan_with_triggers(
                   *tx, "", [&] { return session::execute_query(*tx, "CREATE (:Y)", {}); }),
               CypherError);
  const CypherValue* p = eval::find_query_parameter("p");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->as_int(), 7);
}

// Streams run writes too. One record per firing: the created nodes it saw, numbered by the
// trigger phase's transaction id.
TEST_F(Triggers, WritingStreamsFireOnceBeforeTheyReportSuccess) {
  install("log", "CREATE (:Log {t: $transactionId, created: size($createdNodes)})");
  const auto firings = [&] {
    std::vector<std::int64_t> out;
    for (const auto& r :
         session::execute_query(*tx, "MATCH (l:Log) RETURN l.created ORDER BY l.t", {}).records) {
      out.push_back(r.at(0).as_int());
    }
    return out;
  };
  struct Case {
    const char* text;
    std::optional<int> pulls;  // rows pulled before finishing; none: drained to the end
    std::vector<std::int64_t> fired;
  };
  const Case cases[] = {
      {"CREATE (a:X), (b:X) RETURN a", std::nullopt, {2}},
      {"UNWIND range(1, 3) AS i CREATE (x:X) RETURN x", 1, {3}},  // finished early
      {"CREATE (:X)", std::nullopt, {1}},                         // complete at opening
      {"PROFILE CREATE (x:X) RETURN x", std::nullopt, {1}},
      {"MATCH (x:X) WITH x LIMIT 2 SET x.k = 1 RETURN x", std::nullopt, {0}},
      {"MATCH (x:X) RETURN x", std::nullopt, {}},  // changes nothing: no trigger runs
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::vector<std::int64_t> before = firings();
    const session::PreparedQuery prepared = session::prepare_query(*tx, c.text, {});
    session::PreparedStream opened = session::open_prepared_stream(*tx, prepared, {});
    if (auto* stream = std::get_if<executor::ResultStream>(&opened)) {
      for (int i = 0; !c.pulls || i < *c.pulls; ++i) {
        if (!stream->next_row(*tx)) break;
        // Rows handed out are no success yet: the triggers wait for the end.
        EXPECT_EQ(firings(), before);
      }
      stream->finish();
    }
    std::vector<std::int64_t> expected = before;
    expected.insert(expected.end(), c.fired.begin(), c.fired.end());
    EXPECT_EQ(firings(), expected);
  }
}

TEST_F(Triggers, AFailingTriggerFailsTheWritingStream) {
  install("bad", "RETURN 1 / 0");
  const session::PreparedQuery prepared =
      session::prepare_query(*tx, "UNWIND [1, 2] AS i CREATE (x:X) RETURN x", {});
  session::PreparedStream opened = session::open_prepared_stream(*tx, prepared, {});
  auto& stream = std::get<executor::ResultStream>(opened);
  std::string error;
  int rows_seen = 0;
  try {
    while (stream.next_row(*tx)) ++rows_seen;
  } catch (const CypherError& e) {
    error = e.what();
  }
  EXPECT_EQ(rows_seen, 2);
  EXPECT_EQ(error, "runtime error: trigger `bad` failed: type error: division by zero");
  EXPECT_NO_THROW(stream.finish());  // fired once, at the end of the rows
  tx->rollback();
  tx.reset();
  tx.emplace(shared.begin_write());
  apoc_trigger::take_all_triggers("");
  EXPECT_EQ(rows("MATCH (x:X) RETURN count(x)"), "(0;)");
}

TEST_F(Triggers, SyntaxErrorInATriggerNamesIt) {
  install("broken", "RETURN (");
  try {
    rows("CREATE (:X)");
    ADD_FAILURE() << "the statement succeeded";
  } catch (const CypherError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with(
        "runtime error: trigger `broken` failed: syntax error at position "))
        << e.what();
  }
}

}  // namespace
}  // namespace lumivale::cypher
