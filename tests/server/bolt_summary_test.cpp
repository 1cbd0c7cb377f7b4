// Result summaries and the USE-clause finder: key order, the conditions of each entry, the
// notification forms by protocol version.
#include <gtest/gtest.h>

#include "core/graph/graph_store.h"
#include "core/tx/shared_graph.h"
#include "server/bolt/run.h"
#include "server/bolt/summary.h"
#include "server/registry/database_registry.h"

namespace lumivale::server::bolt {
namespace {

using packstream::PackStreamKind;

std::vector<std::string> keys(const PackStreamMap& m) {
  std::vector<std::string> out;
  for (const auto& [k, v] : m) out.push_back(k);
  return out;
}

class BoltSummaryTest : public ::testing::Test {
 protected:
  BoltSummaryTest()
      : connection(registry::DatabaseRegistry::in_memory(
                       "lumivale", std::make_shared<core::SharedGraph>(core::GraphStore())),
                   "127.0.0.1:7690", nullptr, nullptr) {
    connection.bolt_major = 5;
    connection.bolt_minor = 8;
    connection.state = ConnectionState::STREAMING;
  }
  BoltConnection connection;
};

TEST_F(BoltSummaryTest, CountersBetweenTypeAndTimings) {
  PendingResult r;
  r.started = Clock::now();
  r.query_type = 1;
  r.statistics.nodes_created = 2;
  r.statistics.properties_set = 3;
  connection.last_bookmark = "FB:1:2";
  PackStreamMap m = build_result_summary(connection, r);
  EXPECT_EQ(keys(m), (std::vector<std::string>{"has_more", "t_last", "type", "nodes-created",
                                               "properties-set", "parsing_time", "planning_time",
                                               "plan_execution_time", "db", "bookmark",
                                               "contains_updates", "stats"}));
  EXPECT_EQ(m[3].second.as_int(), 2);
  EXPECT_EQ(m[2].second.as_string(), "w");
  EXPECT_TRUE(m[5].second.is(PackStreamKind::Float));
  // Inside a transaction no bookmark; a read has no counters and no contains_updates.
  connection.state = ConnectionState::TX_STREAMING;
  PendingResult read;
  read.started = Clock::now() + std::chrono::hours(1);  // a start in the future: t_last 0
  PackStreamMap t = build_result_summary(connection, read);
  EXPECT_EQ(keys(t), (std::vector<std::string>{"has_more", "t_last", "type", "parsing_time",
                                               "planning_time", "plan_execution_time", "db"}));
  EXPECT_EQ(t[1].second.as_int(), 0);
}

TEST_F(BoltSummaryTest, NotificationsOfTheResultAndByVersion) {
  notification::Notification n;
  n.description = "d";
  n.code = "Neo.ClientNotification.Statement.CartesianProductWarning";
  n.title = "t";
  n.category = "PERFORMANCE";
  struct Case {
    std::uint8_t major, minor;
    bool diagnostic;
  };
  for (const Case c : {Case{5, 4, false}, Case{5, 6, true}, Case{6, 0, true}}) {
    connection.bolt_major = c.major;
    connection.bolt_minor = c.minor;
    PendingResult r;
    r.started = Clock::now();
    r.notifications = {n};
    PackStreamMap m = build_result_summary(connection, r);
    ASSERT_EQ(m.back().first, "notifications");
    const PackStreamMap& entry = m.back().second.as_list().at(0).as_map();
    std::vector<std::string> expected = {"code", "title", "description", "severity", "category"};
    if (c.diagnostic) expected.push_back("diagnostic_record");
    EXPECT_EQ(keys(entry), expected) << int(c.major) << "." << int(c.minor);
    if (c.diagnostic) {
      EXPECT_EQ(keys(entry.back().second.as_map()),
                (std::vector<std::string>{"OPERATION", "OPERATION_CODE", "CURRENT_SCHEMA",
                                          "_status_parameters", "_severity", "_classification"}));
    }
    // A result reports only what its own statement earned, never what another RUN on the
    // connection is working on.
    PendingResult other;
    other.started = Clock::now();
    connection.notifications = {n};
    EXPECT_NE(keys(build_result_summary(connection, other)).back(), "notifications");
    connection.notifications.clear();
  }
}

TEST(BoltUseClause, FoundOnlyAtTheStatementsStart) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"USE other CREATE ()", "other"},
      {"  use `other` MATCH (n) RETURN n", "other"},
      {"CYPHER 25 runtime=slotted EXPLAIN USE other CREATE ()", "other"},
      {"PROFILE cypher USE x RETURN 1", "x"},
      {"USEother CREATE ()", std::nullopt},
      {"CREATE () USE x", std::nullopt},
      {"USE ``", std::nullopt},
      {"RETURN 1", std::nullopt},
  };
  for (const auto& [text, name] : cases) EXPECT_EQ(find_use_clause(text), name) << text;
}

}  // namespace
}  // namespace lumivale::server::bolt
