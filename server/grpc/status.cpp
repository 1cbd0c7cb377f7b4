#include "server/grpc/status.h"

#include "core/graph/graph_error.h"
#include "cypher/cypher_error.h"
#include "server/registry/database_registry.h"

namespace lumivale::server::grpc_api {

::grpc::Status grpc_status_new(::grpc::StatusCode code, std::string message) {
  return ::grpc::Status(code, std::move(message));
}

::grpc::Status graph_error_to_status(const core::GraphError& error) {
  std::string text = error.what();
  const auto code = text.find("not found") != std::string::npos ? ::grpc::StatusCode::NOT_FOUND
                                                                 : ::grpc::StatusCode::INTERNAL;
  return grpc_status_new(code, std::move(text));
}

::grpc::Status grpc_error_status(const cypher::CypherError& error) {
  using Kind = cypher::CypherError::Kind;
  const std::string& message = error.message();
  switch (error.kind()) {
    case Kind::Syntax:
      return grpc_status_new(::grpc::StatusCode::INVALID_ARGUMENT,
                             "syntax error at position " + std::to_string(error.position()) +
                                 ": " + message);
    case Kind::Type:
      return grpc_status_new(::grpc::StatusCode::INVALID_ARGUMENT, "type error: " + message);
    case Kind::Semantic:
      if (message.find("not found") != std::string::npos ||
          message.find("unknown") != std::string::npos) {
        return grpc_status_new(::grpc::StatusCode::NOT_FOUND, message);
      }
      return grpc_status_new(::grpc::StatusCode::INVALID_ARGUMENT, "semantic error: " + message);
    case Kind::Runtime:
      return grpc_status_new(::grpc::StatusCode::INTERNAL, "runtime error: " + message);
    case Kind::Graph:
      break;
  }
  const core::GraphError* graph = error.graph_error();
  return grpc_status_new(::grpc::StatusCode::INTERNAL, graph != nullptr ? graph->what() : message);
}

::grpc::Status resolve_grpc_database(const registry::DatabaseRegistry& registry,
                                     std::string_view name,
                                     std::shared_ptr<registry::DatabaseHandle>& handle,
                                     std::string& canonical) {
  if (name.empty()) {
    handle = registry.default_database();
    // A DROP DATABASE may have removed the default database; the call is refused, the server
    // serves on.
    if (!handle) {
      return grpc_status_new(::grpc::StatusCode::INTERNAL,
                             "default database '" + registry.default_name() + "' not available");
    }
    canonical = registry.default_name();
    return ::grpc::Status::OK;
  }
  std::string target = registry.resolve_alias(name);
  handle = registry.get(target);
  if (!handle) {
    return grpc_status_new(::grpc::StatusCode::NOT_FOUND,
                           "database '" + std::string(name) + "' not found");
  }
  canonical = std::move(target);
  return ::grpc::Status::OK;
}

}  // namespace lumivale::server::grpc_api
