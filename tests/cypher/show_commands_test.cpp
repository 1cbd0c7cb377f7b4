// The SHOW operators: the catalogues in name-byte order with their derived columns, rows that
// fill only the columns a layout binds, and the settings, transaction and empty-schema listings.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/query_limits.h"
#include "cypher/eval/running_statements.h"
#include "cypher/frame/frame_layout.h"
#include "cypher/frame/slot_value.h"
#include "cypher/operators/build_operator.h"
#include "cypher/operators/schema/show_operators.h"
#include "cypher/planner/logical_plan.h"
#include "cypher/session/admin_check.h"
#include "cypher/session/session.h"
#include "cypher/settings/settings.h"

namespace lumivale::cypher {
namespace {

using planner::LogicalPlan;

std::vector<executor::Record> records(core::GraphAccess& g, const std::string& query) {
  return session::execute_query(g, query, {}).records;
}

std::vector<std::string> column(const std::vector<executor::Record>& rs, std::size_t i) {
  std::vector<std::string> out;
  for (const auto& r : rs) out.push_back(r.at(i).as_string());
  return out;
}

std::size_t position(const std::vector<std::string>& names, std::string_view name) {
  return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
}

TEST(ShowCommands, FunctionCatalogueInNameByteOrder) {
  core::GraphStore g;
  const auto rs = records(g, "SHOW FUNCTIONS");
  ASSERT_EQ(rs.size(), 123u);
  const auto names = column(rs, 0);
  EXPECT_EQ(names.front(), "abs");
  EXPECT_EQ(names.back(), "vector_norm");
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
  // Pairs that a case-blind or locale order would swap.
  for (const auto& [before, after] :
       std::vector<std::pair<std::string, std::string>>{{"coll.sort", "collect"},
                                                        {"duration.between", "duration_between"},
                                                        {"elementId", "endNode"},
                                                        {"stDev", "startNode"},
                                                        {"point", "point.distance"}}) {
    EXPECT_LT(position(names, before), position(names, after)) << before << " / " << after;
  }
  int aggregating = 0;
  for (const auto& r : rs) {
    const std::string& name = r[0].as_string();
    const std::string& category = r[1].as_string();
    EXPECT_EQ(r[2].as_string(), category + " function `" + name + "`.");
    EXPECT_EQ(r[3].as_string(), name + "(\u2026)");
    EXPECT_EQ(r[4].as_bool(), category == "Aggregating") << name;
    aggregating += r[4].as_bool() ? 1 : 0;
  }
  EXPECT_EQ(aggregating, 10);
  const auto& count = rs[position(names, "count")];
  EXPECT_EQ(count[1].as_string(), "Aggregating");
  EXPECT_EQ(count[2].as_string(), "Aggregating function `count`.");
  EXPECT_EQ(count[3].as_string(), "count(\u2026)");
  EXPECT_EQ(rs[position(names, "isNaN")][1].as_string(), "Numeric");
}

TEST(ShowCommands, ProcedureCatalogue) {
  core::GraphStore g;
  const auto rs = records(g, "SHOW PROCEDURES");
  EXPECT_EQ(column(rs, 0),
            (std::vector<std::string>{
                "db.awaitIndex", "db.awaitIndexes", "db.index.fulltext.queryNodes",
                "db.index.vector.queryNodes", "db.labels", "db.ping", "db.propertyKeys",
                "db.relationshipTypes", "db.schema.visualization", "dbms.components"}));
  for (const auto& r : rs) {
    EXPECT_EQ(r[3].as_string(), r[0].as_string() == "dbms.components" ? "DBMS" : "READ");
    EXPECT_EQ(r[2].as_string(), r[0].as_string() + "(\u2026)");
  }
  EXPECT_EQ(rs[4][1].as_string(), "List all labels in the graph.");
}

TEST(ShowCommands, OnlyTheBoundColumnsAreFilled) {
  core::GraphStore g;
  std::vector<LogicalPlan> plans;
  plans.emplace_back(planner::ShowFunctions{});
  plans.emplace_back(planner::ShowProcedures{});
  plans.emplace_back(planner::ShowSettings{});
  for (const LogicalPlan& plan : plans) {
    SCOPED_TRACE(planner::plan_variant_name(plan));
    // "name" plus a column no SHOW command has.
    frame::FrameLayout layout;
    layout.add_variable("other", frame::kGenericBindingKind);
    layout.add_variable("name", frame::kGenericBindingKind);
    auto op = operators::build_operator(plan);
    std::size_t n = 0;
    while (auto row = op->next(g, layout)) {
      ASSERT_EQ(row->size(), 2u);
      EXPECT_TRUE(frame::slot_to_value((*row)[0]).is_null());
      EXPECT_TRUE(frame::slot_to_value((*row)[1]).is(ValueKind::String));
      ++n;
    }
    EXPECT_GT(n, 0u);
    EXPECT_FALSE(op->next(g, layout).has_value());
    EXPECT_FALSE(op->next(g, layout).has_value());
  }
  // A layout binding none of the columns still gets every row, all slots null.
  frame::FrameLayout none;
  none.add_variable("x", frame::kGenericBindingKind);
  auto op = operators::build_operator(LogicalPlan(planner::ShowProcedures{}));
  int n = 0;
  while (auto row = op->next(g, none)) {
    EXPECT_TRUE(frame::slot_to_value((*row)[0]).is_null());
    ++n;
  }
  EXPECT_EQ(n, 10);
}

// A statement run in the process lists itself; the listing has the six columns in order.
TEST(ShowCommands, TransactionsListTheRunningStatement) {
  core::GraphStore g;
  const auto rs = records(g, "SHOW TRANSACTIONS");
  ASSERT_EQ(rs.size(), 1u);
  ASSERT_EQ(rs[0].size(), 6u);
  EXPECT_TRUE(rs[0][0].as_string().starts_with("lumivale-transaction-")) << rs[0][0].as_string();
  EXPECT_EQ(rs[0][1].as_string(), "SHOW TRANSACTIONS");
  EXPECT_EQ(rs[0][2].as_string(), "");
  EXPECT_EQ(rs[0][3].as_string(), "");
  EXPECT_EQ(rs[0][4].as_string(), "Running");
  EXPECT_GE(rs[0][5].as_int(), 0);
}

// Rights and ends: an administrator sees and ends every statement, anyone else only those of the
// same user (another's is not found); a terminated statement fails at its next deadline check
// and leaves the list once nothing holds it.
TEST(ShowCommands, TransactionsSeenAndEndedByRight) {
  core::GraphStore g;
  auto sleeper = eval::register_statement("CALL apoc.util.sleep(10)", "ann", false, "db1");
  const std::string id = sleeper->id();
  EXPECT_TRUE(id.starts_with("db1-transaction-")) << id;
  const auto listed_for = [&](const char* user, bool admin) {
    session::replace_admin_check_for_testing([admin](const session::Principal&) { return admin; });
    session::set_session_user(std::string(user));
    std::vector<std::string> queries;
    for (const auto& r : records(g, "SHOW TRANSACTIONS")) queries.push_back(r.at(1).as_string());
    session::set_session_user(std::nullopt);
    return queries;
  };
  using Queries = std::vector<std::string>;
  EXPECT_EQ(listed_for("ann", false), (Queries{"CALL apoc.util.sleep(10)", "SHOW TRANSACTIONS"}));
  EXPECT_EQ(listed_for("bob", false), (Queries{"SHOW TRANSACTIONS"}));
  EXPECT_EQ(listed_for("root", true), (Queries{"CALL apoc.util.sleep(10)", "SHOW TRANSACTIONS"}));

  const auto terminate_as = [&](const char* user, bool admin, const std::string& query) {
    session::replace_admin_check_for_testing([admin](const session::Principal&) { return admin; });
    session::set_session_user(std::string(user));
    const auto rs = records(g, query);
    session::set_session_user(std::nullopt);
    return rs;
  };
  auto rs = terminate_as("bob", false, "TERMINATE TRANSACTION '" + id + "'");
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0].at(0).as_string(), id);
  EXPECT_EQ(rs[0].at(1).as_string(), "");
  EXPECT_EQ(rs[0].at(2).as_string(), "Transaction not found.");
  EXPECT_FALSE(sleeper->terminated());

  // A list and single texts mix; null names nothing.
  rs = terminate_as("root", true, "TERMINATE TRANSACTIONS ['x-transaction-0', '" + id + "'], null");
  ASSERT_EQ(rs.size(), 2u);
  EXPECT_EQ(rs[0].at(2).as_string(), "Transaction not found.");
  EXPECT_EQ(rs[1].at(1).as_string(), "ann");
  EXPECT_EQ(rs[1].at(2).as_string(), "Transaction terminated.");
  EXPECT_TRUE(sleeper->terminated());
  session::replace_admin_check_for_testing({});
  EXPECT_EQ(listed_for("root", true).front(), "CALL apoc.util.sleep(10)");

  {
    eval::QueryContext context;
    context.running = sleeper;
    eval::QueryContextGuard guard(context);
    try {
      eval::check_deadline();
      FAIL() << "a terminated statement goes on";
    } catch (const CypherError& e) {
      EXPECT_EQ(std::string(e.what()),
                "runtime error: transaction terminated: TERMINATE TRANSACTION ended it");
    }
  }
  sleeper.reset();
  session::replace_admin_check_for_testing({});
  EXPECT_EQ(listed_for("root", true), (Queries{"SHOW TRANSACTIONS"}));
  session::replace_admin_check_for_testing({});
}

TEST(ShowCommands, SettingsListTheRegistry) {
  settings::register_setting("show.test.z", "1", "0", "last");
  settings::register_setting("show.test.A", "2", "0", "first");
  core::GraphStore g;
  const auto rs = records(g, "SHOW SETTINGS");
  const auto names = column(rs, 0);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  const auto& row = rs.at(position(names, "show.test.A"));
  EXPECT_EQ(row[1].as_string(), "2");
  EXPECT_FALSE(row[2].as_bool());
  EXPECT_EQ(row[3].as_string(), "0");
  EXPECT_EQ(row[4].as_string(), "first");
  EXPECT_LT(position(names, "show.test.A"), position(names, "show.test.z"));
  EXPECT_LT(position(names, "internal.cypher.dialect"), position(names, "internal.engine.version"));
}

TEST(ShowCommands, EmptySchemaListsNothing) {
  core::GraphStore g;
  EXPECT_TRUE(records(g, "SHOW INDEXES").empty());
  EXPECT_TRUE(records(g, "SHOW CONSTRAINTS").empty());
}

// Access is decided from the plan's kind: listing the schema reads, changing it does not.
TEST(ShowCommands, ListingsAreReadsAndSchemaChangesAreNot) {
  core::GraphStore g;
  for (const char* query : {"SHOW INDEXES", "SHOW CONSTRAINTS", "SHOW FUNCTIONS", "SHOW PROCEDURES",
                            "SHOW SETTINGS", "SHOW TRANSACTIONS"}) {
    EXPECT_EQ(session::execute_query(g, query, {}).kind, executor::QueryKind::Read) << query;
  }
  for (const char* query :
       {"CREATE INDEX i FOR (n:L) ON (n.k)", "DROP INDEX i",
        "CREATE CONSTRAINT c FOR (n:L) REQUIRE n.k IS UNIQUE", "DROP CONSTRAINT c"}) {
    EXPECT_EQ(session::execute_query(g, query, {}).kind, executor::QueryKind::Schema) << query;
  }
}

}  // namespace
}  // namespace lumivale::cypher
