// The administration forms through both front ends, from one table: the same statements give the
// same outcomes, each front end with its own codes.
#include <gtest/gtest.h>

#include "core/tx/shared_graph.h"
#include "server/auth/catalog_changes.h"
#include "server/bolt/connection.h"
#include "server/bolt/interceptor.h"
#include "server/grpc/admin_commands.h"
#include "server/registry/database_handle.h"
#include "tests/server/admin_forms_table.h"
#include "tests/server/bolt_test_server.h"

namespace lumivale::server::admin::testing {
namespace {

using bolt::BoltConnection;
using bolt::BoltResponse;

std::vector<std::string> bolt_fields(const BoltResponse& r) {
  std::vector<std::string> out;
  for (const auto& [key, value] : r.metadata) {
    if (key != "fields") continue;
    for (const auto& f : value.as_list()) out.push_back(f.as_string());
  }
  return out;
}

TEST(admin_forms, Bolt) {
  AdminFormsFixture f;
  auto settings = std::make_shared<bolt::BoltSettings>();
  BoltConnection c(f.registry, "127.0.0.1:0", f.catalogue, settings);
  c.bolt_major = 5;
  c.bolt_minor = 8;
  for (const AdminFormCase& k : admin_form_cases()) {
    SCOPED_TRACE(k.statement);
    c.clear_open_results();
    c.state = bolt::ConnectionState::READY;
    c.role = k.role;
    c.user = user_of(k.role);
    std::optional<BoltResponse> answer = bolt::intercept_admin_statement(c, k.statement);
    switch (k.expect) {
      case Expect::NotHandled:
        EXPECT_FALSE(answer);
        break;
      case Expect::Result: {
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->kind, BoltResponse::Kind::Success)
            << bolt::testing::failure_message(answer->to_structure());
        ASSERT_EQ(c.open_results.size(), 1u);
        const auto& body = std::get<bolt::Materialized>(c.open_results.begin()->second.body);
        EXPECT_EQ(render_result(bolt_fields(*answer), body.rows), k.answer);
        break;
      }
      case Expect::Refused: {
        ASSERT_TRUE(answer);
        const auto message = answer->to_structure();
        const std::string code = bolt::testing::failure_code(message);
        EXPECT_TRUE(code.ends_with(std::string(".") + k.bolt_code)) << code;
        EXPECT_EQ(bolt::testing::failure_message(message), k.answer);
        EXPECT_EQ(c.state, bolt::ConnectionState::FAILED);
        break;
      }
    }
  }
}

TEST(admin_forms, Grpc) {
  AdminFormsFixture f;
  ServerSettings settings;
  core::SharedGraph& graph = f.registry->default_database()->graph();
  for (const AdminFormCase& k : admin_form_cases()) {
    SCOPED_TRACE(k.statement);
    grpc_api::GrpcCaller caller{user_of(k.role), auth::Role::from_byte(k.role)};
    grpc_api::AdminCommandOutcome outcome = grpc_api::run_admin_command(
        k.statement, graph, f.registry, "lumivale", f.catalogue, caller, &settings);
    switch (k.expect) {
      case Expect::NotHandled:
        EXPECT_TRUE(std::holds_alternative<grpc_api::NotAdministration>(outcome));
        break;
      case Expect::Result: {
        const auto* result = std::get_if<cypher::session::QueryResult>(&outcome);
        ASSERT_TRUE(result) << (std::holds_alternative<grpc_api::Status>(outcome)
                                    ? std::get<grpc_api::Status>(outcome).error_message()
                                    : "not handled");
        EXPECT_EQ(render_result(result->columns, result->records), k.answer);
        const bool change = std::string_view(k.answer) == "=" &&
                            std::string_view(k.statement).find("db.") == std::string_view::npos;
        EXPECT_EQ(result->kind,
                  change ? cypher::session::QueryKind::Schema : cypher::session::QueryKind::Read);
        EXPECT_FALSE(result->plan);
        EXPECT_EQ(result->statistics, cypher::eval::QueryStatistics{});
        break;
      }
      case Expect::Refused: {
        const auto* status = std::get_if<grpc_api::Status>(&outcome);
        ASSERT_TRUE(status);
        EXPECT_EQ(static_cast<int>(status->error_code()), k.grpc_code);
        EXPECT_EQ(status->error_message(), k.answer);
        break;
      }
    }
  }
}

// What only some servers meet: no catalogue at all, dropping allowed, a caller whose own
// transaction holds the default database's writer lock, a file that takes no catalogue, no
// reader slot left.
TEST(admin_forms, GrpcServerConditions) {
  AdminFormsFixture f;
  core::SharedGraph& graph = f.registry->default_database()->graph();
  const grpc_api::GrpcCaller admin{"admin", auth::Role::ADMIN};
  auto refusal = [](const grpc_api::AdminCommandOutcome& o) {
    const auto* s = std::get_if<grpc_api::Status>(&o);
    return s ? std::to_string(static_cast<int>(s->error_code())) + " " + s->error_message()
             : "(no refusal)";
  };
  for (const char* statement : {"show users", "SHOW USERS x", "CREATE USER a SET PASSWORD 'p'"}) {
    EXPECT_EQ(refusal(grpc_api::run_admin_command(statement, graph, f.registry, "lumivale", nullptr,
                                                  {}, nullptr)),
              "12 user management not available (auth not configured)")
        << statement;
  }
  EXPECT_TRUE(std::holds_alternative<cypher::session::QueryResult>(grpc_api::run_admin_command(
      "SHOW DATABASES", graph, f.registry, "lumivale", nullptr, {}, nullptr)));

  ServerSettings allow;
  allow.allow_drop_database = true;
  ASSERT_TRUE(std::holds_alternative<cypher::session::QueryResult>(grpc_api::run_admin_command(
      "CREATE DATABASE gone", graph, f.registry, "lumivale", f.catalogue, admin, &allow)));
  EXPECT_EQ(refusal(grpc_api::run_admin_command("DROP DATABASE lumivale", graph, f.registry, "gone",
                                                f.catalogue, admin, &allow)),
            "9 cannot drop the default database 'lumivale'");
  EXPECT_TRUE(std::holds_alternative<cypher::session::QueryResult>(grpc_api::run_admin_command(
      "DROP DATABASE Gone", graph, f.registry, "lumivale", f.catalogue, admin, &allow)));
  EXPECT_FALSE(f.registry->get("gone"));

  EXPECT_EQ(refusal(grpc_api::run_admin_command("ALTER USER bob SET ROLE READER", graph, f.registry,
                                                "lumivale", f.catalogue, admin, nullptr, true)),
            "9 user commands cannot run inside a write transaction on the default database");
  EXPECT_EQ(f.catalogue->current_role("bob"), auth::Role::EDITOR) << "nothing changed";

  // A change the file cannot take is undone and fails; it is never reported as done.
  auth::fail_catalogue_writes_for_testing("disk full");
  const std::string unstored =
      refusal(grpc_api::run_admin_command("CREATE USER kim SET PASSWORD 'Kim-Pw-3'", graph,
                                          f.registry, "lumivale", f.catalogue, admin, nullptr));
  auth::fail_catalogue_writes_for_testing(std::nullopt);
  EXPECT_EQ(unstored, "13 failed to persist auth catalog: disk full");
  EXPECT_FALSE(f.catalogue->current_role("kim"));

  const std::vector<core::ReadTx> readers = take_every_reader(graph);
  EXPECT_EQ(refusal(grpc_api::run_admin_command("CALL db.labels()", graph, f.registry, "lumivale",
                                                f.catalogue, admin, nullptr)),
            "8 too many concurrent readers (max 64)");
  EXPECT_TRUE(std::holds_alternative<cypher::session::QueryResult>(grpc_api::run_admin_command(
      "CALL db.ping()", graph, f.registry, "lumivale", f.catalogue, admin, nullptr)))
      << "db.ping touches no graph";
}

}  // namespace
}  // namespace lumivale::server::admin::testing
