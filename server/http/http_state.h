// The state every HTTP handler receives: a per-request copy whose shared handles (registry, user
// catalogue, database-operation guard, settings) are the same objects for all requests.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "server/auth/login_backoff.h"
#include "server/http/db_operation_guard.h"
#include "server/http/tasks/task_table.h"
#include "server/server_settings.h"

namespace lumivale::server::registry {
class DatabaseRegistry;
}
namespace lumivale::server::auth {
class SharedAuthCatalog;
}

namespace lumivale::server::http {

class ModelStorePort;

// The base address of the outside service the relay routes talk to, unless configured.
inline constexpr char kDefaultApiBase[] = "https://api.lumivale.dev";

// What this server really offers, as the health answer reports it.
struct ServerFeatures {
  // The query route takes the GQL dialect.
  bool gql = true;
  // The gRPC listener runs: the start-up sets it once it does.
  bool grpc = false;
  // POST /api/mcp serves the MCP tools.
  bool mcp = true;
  // Trained models are kept in a store the model file routes reach: start-up sets it.
  bool ml = false;
  // The HTTP listener speaks TLS: set from the server's arguments.
  bool tls = false;
};

struct HttpState {
  std::shared_ptr<registry::DatabaseRegistry> registry;
  std::shared_ptr<auth::SharedAuthCatalog> auth_catalog;
  // When the HTTP server started; health and metrics count uptime from it.
  std::chrono::steady_clock::time_point started_at{};
  bool allow_drop_database = false;
  std::string api_base = kDefaultApiBase;
  // Always set: the server refuses to start without a key.
  std::string api_key;
  std::shared_ptr<DbOperationGuard> db_op_guard = std::make_shared<DbOperationGuard>();
  // The background tasks of `?async=true` requests.
  std::shared_ptr<TaskTable> tasks = std::make_shared<TaskTable>();
  // Query time-out and slow-query threshold, shared with the other front ends.
  std::shared_ptr<const ServerSettings> settings = std::make_shared<const ServerSettings>();
  ServerFeatures features;
  // Paces wrong API keys and WebSocket tokens per address; null: not paced (tests).
  std::shared_ptr<auth::LoginBackoff> api_key_backoff = std::make_shared<auth::LoginBackoff>();
  // The model store of the file routes; none: the empty store (no model store in this build).
  std::shared_ptr<ModelStorePort> models;
};

}  // namespace lumivale::server::http
