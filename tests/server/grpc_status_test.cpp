// Engine and store errors as gRPC statuses, and the database a call names.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/graph/graph_error.h"
#include "core/graph/graph_store.h"
#include "core/tx/shared_graph.h"
#include "cypher/cypher_error.h"
#include "server/grpc/status.h"
#include "server/registry/database_registry.h"

namespace lumivale::server::grpc_api {
namespace {

using cypher::CypherError;
using ::grpc::StatusCode;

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
    const ::grpc::Status s = grpc_error_status(r.error);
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
      {core::GraphError(core::GraphError::IndexError{"index 'i' not found"}), StatusCode::NOT_FOUND},
      {core::GraphError(core::GraphError::IndexError{"index 'i' already exists"}),
       StatusCode::INTERNAL},
      {core::GraphError(core::GraphError::NodeHasEdges{4}), StatusCode::INTERNAL},
      {core::GraphError(core::GraphError::MemoryLimitExceeded{10, 5}), StatusCode::INTERNAL},
      {core::GraphError(core::GraphError::TooManyReaders{64}), StatusCode::INTERNAL},
  };
  for (const Row& r : rows) {
    const ::grpc::Status s = graph_error_to_status(r.error);
    EXPECT_EQ(s.error_code(), r.code) << r.error.what();
    EXPECT_EQ(s.error_message(), r.error.what());
  }
  EXPECT_EQ(graph_error_to_status(core::GraphError(core::GraphError::IndexError{"index 'i' not found"}))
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
      {"", true, "lumivale"},
      {"lumivale", true, "lumivale"},
      {"other", true, "other"},
      {"nick", true, "other"},
      {"Other", false, ""},
      {"nope", false, ""},
  };
  for (const Row& r : rows) {
    std::shared_ptr<registry::DatabaseHandle> handle;
    std::string canonical;
    const ::grpc::Status s = resolve_grpc_database(*registry, r.name, handle, canonical);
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
