// Engine and store errors as gRPC statuses, the database a call names, and one statement run
// as its own transaction.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/graph/graph_error.h"
#include "core/graph/graph_store.h"
#include "core/storage/database.h"
#include "core/tx/shared_graph.h"
#include "cypher/cypher_error.h"
#include "cypher/session/plan_cache.h"
#include "server/grpc/status.h"
#include "server/registry/database_handle.h"
#include "server/registry/database_registry.h"

namespace lumivale::server::grpc_api {
namespace {

using cypher::CypherError;

TEST(grpc_status, EngineErrorTable) {
  struct Row {
    CypherError error;
    StatusCode code;
    std::string message;
  };
  const core::GraphError missing(core::GraphError::NodeNotFound{4});
  const Row rows[] = {
      {CypherError::syntax("unexpected token", 7), StatusCode::INVALID_ARGUMENT,
       "syntax error at position 7: unexpected token"},
      {CypherError::type("expected Integer"), StatusCode::INVALID_ARGUMENT,
       "type error: expected Integer"},
      {CypherError::semantic("variable `x` not found"), StatusCode::NOT_FOUND,
       "variable `x` not found"},
      {CypherError::semantic("unknown function foo"), StatusCode::NOT_FOUND,
       "unknown function foo"},
      // The substring tests are case-sensitive.
      {CypherError::semantic("Unknown function foo"), StatusCode::INVALID_ARGUMENT,
       "semantic error: Unknown function foo"},
      {CypherError::semantic("Not Found here"), StatusCode::INVALID_ARGUMENT,
       "semantic error: Not Found here"},
      {CypherError::runtime("division by zero"), StatusCode::INTERNAL,
       "runtime error: division by zero"},
      // A store error keeps its own text, and is INTERNAL even when it says "not found".
      {CypherError(missing), StatusCode::INTERNAL, missing.what()},
  };
  for (const Row& r : rows) {
    const Status s = grpc_error_status(r.error);
    EXPECT_EQ(s.error_code(), r.code) << r.message;
    EXPECT_EQ(s.error_message(), r.message);
  }
}

TEST(grpc_status, StoreErrorTable) {
  struct Row {
    core::GraphError error;
    StatusCode code;
  };
  const Row rows[] = {
      {core::GraphError(core::GraphError::NodeNotFound{4}), StatusCode::NOT_FOUND},
      {core::GraphError(core::GraphError::EdgeNotFound{9}), StatusCode::NOT_FOUND},
      {core::GraphError(core::GraphError::SourceNodeNotFound{1}), StatusCode::NOT_FOUND},
      {core::GraphError(core::GraphError::IndexError{"index 'i' not found"}),
       StatusCode::NOT_FOUND},
      {core::GraphError(core::GraphError::IndexError{"index 'i' already exists"}),
       StatusCode::INTERNAL},
      {core::GraphError(core::GraphError::NodeHasEdges{4}), StatusCode::INTERNAL},
      {core::GraphError(core::GraphError::MemoryLimitExceeded{10, 5}), StatusCode::INTERNAL},
      {core::GraphError(core::GraphError::TooManyReaders{64}), StatusCode::INTERNAL},
  };
  for (const Row& r : rows) {
    const Status s = graph_error_to_status(r.error);
    EXPECT_EQ(s.error_code(), r.code) << r.error.what();
    EXPECT_EQ(s.error_message(), r.error.what());
  }
  EXPECT_EQ(
      graph_error_to_status(core::GraphError(core::GraphError::IndexError{"index 'i' not found"}))
          .error_message(),
      "index error: index 'i' not found");
}

TEST(grpc_status, DatabaseNames) {
  auto registry = registry::DatabaseRegistry::in_memory(
      "lumivale", std::make_shared<core::SharedGraph>(core::GraphStore(), std::nullopt));
  registry->create_database("other");
  registry->create_alias("nick", "other");
  struct Row {
    const char* name;
    bool found;
    const char* canonical;
  };
  const Row rows[] = {
      {"", true, "lumivale"},  {"lumivale", true, "lumivale"}, {"other", true, "other"},
      {"nick", true, "other"}, {"Other", false, ""},           {"nope", false, ""},
  };
  for (const Row& r : rows) {
    std::shared_ptr<registry::DatabaseHandle> handle;
    std::string canonical;
    const Status s = resolve_grpc_database(*registry, r.name, handle, canonical);
    EXPECT_EQ(s.ok(), r.found) << r.name;
    if (r.found) {
      EXPECT_EQ(canonical, r.canonical);
      EXPECT_EQ(handle, registry->get(r.canonical));
    } else {
      EXPECT_EQ(s.error_code(), StatusCode::NOT_FOUND);
      EXPECT_EQ(s.error_message(), std::string("database '") + r.name + "' not found");
    }
  }
}

}  // namespace
}  // namespace lumivale::server::grpc_api

namespace lumivale::server::grpc_api {
namespace {

std::int64_t count_of(registry::DatabaseHandle& db, const std::string& query) {
  AutocommitOutcome out;
  const Status s = check_database_writable(db, query, {}, false, std::nullopt, out);
  EXPECT_TRUE(s.ok()) << s.error_message();
  EXPECT_EQ(out.result.records.size(), 1u);
  return out.result.records.at(0).at(0).as_int();
}

TEST(grpc_status, AStatementAsItsOwnTransaction) {
  auto registry = registry::DatabaseRegistry::in_memory(
      "lumivale", std::make_shared<core::SharedGraph>(core::GraphStore(), std::nullopt));
  auto db = registry->default_database();
  db->set_modified(false);

  AutocommitOutcome out;
  Status s = check_database_writable(*db, "CREATE (:A {v: 1}) RETURN 1 AS one", {}, false,
                                     std::nullopt, out);
  ASSERT_TRUE(s.ok()) << s.error_message();
  ASSERT_TRUE(out.bookmark.has_value());
  EXPECT_TRUE(out.bookmark->starts_with("FB:")) << *out.bookmark;
  EXPECT_TRUE(db->modified());

  // A read gives no bookmark and leaves the mark alone.
  db->set_modified(false);
  EXPECT_EQ(count_of(*db, "MATCH (n:A) RETURN count(n) AS c"), 1);
  EXPECT_FALSE(db->modified());

  // A statement that fails half-way leaves nothing behind.
  s = check_database_writable(*db, "UNWIND [1, 0] AS x CREATE (:B) RETURN 10 / x", {}, false,
                              std::nullopt, out);
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(count_of(*db, "MATCH (n:B) RETURN count(n) AS c"), 0);
  EXPECT_FALSE(db->modified());

  // A schema change empties the plan cache; a plain write leaves it.
  auto& plans = cypher::session::process_plan_cache();
  ASSERT_TRUE(check_database_writable(*db, "CREATE (:C)", {}, false, std::nullopt, out).ok());
  EXPECT_GT(plans.size(), 0u);
  ASSERT_TRUE(check_database_writable(*db, "CREATE INDEX ci FOR (n:C) ON (n.v)", {}, false,
                                      std::nullopt, out)
                  .ok());
  EXPECT_TRUE(out.bookmark.has_value());
  EXPECT_EQ(plans.size(), 0u);

  s = check_database_writable(*db, "MATCH (n RETURN n", {}, false, std::nullopt, out);
  EXPECT_EQ(s.error_code(), StatusCode::INVALID_ARGUMENT);
  EXPECT_TRUE(s.error_message().starts_with("syntax error at position ")) << s.error_message();
}

TEST(grpc_status, AReadOnlyDatabaseRefusesWritesOnly) {
  const std::filesystem::path dir = testing::TempDir() + "grpc_status_read_only";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  registry::DatabaseHandle db(core::open_database_file(dir / "r.lmvb", false), true, false);
  AutocommitOutcome out;
  const Status refused = check_database_writable(db, "CREATE (:A)", {}, false, std::nullopt, out);
  EXPECT_EQ(refused.error_code(), StatusCode::PERMISSION_DENIED);
  EXPECT_EQ(refused.error_message(), "database is read-only");
  EXPECT_EQ(count_of(db, "MATCH (n) RETURN count(n) AS c"), 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace lumivale::server::grpc_api
