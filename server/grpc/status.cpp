#include "server/grpc/status.h"

#include <variant>

#include "core/graph/graph_error.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "cypher/cypher_error.h"
#include "cypher/executor/result_stream.h"
#include "cypher/session/plan_cache.h"
#include "server/registry/database_registry.h"
#include "server/statement/autocommit.h"

namespace lumivale::server::grpc_api {

Status grpc_status_new(StatusCode code, std::string message) {
  return Status(code, std::move(message));
}

Status graph_error_to_status(const core::GraphError& error) {
  std::string text = error.what();
  const auto code =
      text.find("not found") != std::string::npos ? StatusCode::NOT_FOUND : StatusCode::INTERNAL;
  return grpc_status_new(code, std::move(text));
}

Status grpc_error_status(const cypher::CypherError& error) {
  using Kind = cypher::CypherError::Kind;
  const std::string& message = error.message();
  switch (error.kind()) {
    case Kind::Syntax:
      return grpc_status_new(
          StatusCode::INVALID_ARGUMENT,
          "syntax error at position " + std::to_string(error.position()) + ": " + message);
    case Kind::Type:
      return grpc_status_new(StatusCode::INVALID_ARGUMENT, "type error: " + message);
    case Kind::Semantic:
      if (message.find("not found") != std::string::npos ||
          message.find("unknown") != std::string::npos) {
        return grpc_status_new(StatusCode::NOT_FOUND, message);
      }
      return grpc_status_new(StatusCode::INVALID_ARGUMENT, "semantic error: " + message);
    case Kind::Runtime:
      return grpc_status_new(StatusCode::INTERNAL, "runtime error: " + message);
    case Kind::Graph:
      break;
  }
  const core::GraphError* graph = error.graph_error();
  return grpc_status_new(StatusCode::INTERNAL, graph != nullptr ? graph->what() : message);
}

Status resolve_grpc_database(const registry::DatabaseRegistry& registry, std::string_view name,
                             std::shared_ptr<registry::DatabaseHandle>& handle,
                             std::string& canonical) {
  if (name.empty()) {
    handle = registry.default_database();
    // A DROP DATABASE may have removed the default database; the call is refused, the server
    // serves on.
    if (!handle) {
      return grpc_status_new(StatusCode::INTERNAL,
                             "default database '" + registry.default_name() + "' not available");
    }
    canonical = registry.default_name();
    return Status::OK;
  }
  std::string target = registry.resolve_alias(name);
  handle = registry.get(target);
  if (!handle) {
    return grpc_status_new(StatusCode::NOT_FOUND, "database '" + std::string(name) + "' not found");
  }
  canonical = std::move(target);
  return Status::OK;
}

Status check_database_writable(registry::DatabaseHandle& database, std::string_view text,
                               const cypher::eval::ParameterMap& parameters, bool read,
                               const std::optional<std::string>& user, AutocommitOutcome& out) {
  statement::Statement st;
  try {
    st = statement::prepare_statement(database.graph(), std::string(text), parameters, user, false);
  } catch (const cypher::CypherError& e) {
    return grpc_error_status(e);
  }
  const bool writes = st.writes();
  if (writes && database.read_only()) {
    return grpc_status_new(StatusCode::PERMISSION_DENIED, "database is read-only");
  }
  if (read || !writes) {
    std::optional<core::ReadTx> tx;
    try {
      tx.emplace(database.graph().begin_read());
    } catch (const core::GraphError& e) {
      if (e.kind() == core::GraphErrorKind::TooManyReaders) {
        return grpc_status_new(StatusCode::RESOURCE_EXHAUSTED, e.what());
      }
      return graph_error_to_status(e);
    }
    try {
      cypher::session::PreparedStream opened =
          statement::open_read(*tx, st, user, std::nullopt, nullptr);
      if (auto* done = std::get_if<cypher::session::QueryResult>(&opened)) {
        out.result = std::move(*done);
      } else {
        out.result = cypher::executor::collect_result_stream(
            std::move(std::get<cypher::executor::ResultStream>(opened)), *tx);
      }
    } catch (const cypher::CypherError& e) {
      return grpc_error_status(e);
    }
    out.bookmark.reset();
    return Status::OK;
  }
  // The single writer lock: waits for the writer before this one.
  core::WriteTx tx = database.graph().begin_write();
  try {
    statement::WriteOutcome written =
        statement::run_write(database, std::move(tx), st, user, std::nullopt, nullptr, false);
    out.result = std::move(written.result);
    out.bookmark = core::bookmark_text(written.committed);
    // Plans are stamped with the schema they were compiled under, so none outlives a schema
    // change; emptying the cache as well keeps that true even if a stamp were ever missed.
    const cypher::eval::QueryStatistics& counts = out.result.statistics;
    if (counts.indexes_added + counts.indexes_removed + counts.constraints_added +
            counts.constraints_removed >
        0) {
      cypher::session::process_plan_cache().clear();
    }
  } catch (const cypher::CypherError& e) {
    return grpc_error_status(e);
  } catch (const statement::CommitError& e) {
    return grpc_status_new(StatusCode::INTERNAL, e.what());
  }
  return Status::OK;
}

}  // namespace lumivale::server::grpc_api
