// The statement settings that every front end applies alike (Bolt, HTTP and those to come), set
// once at start-up from the configuration.
#pragma once

#include <chrono>
#include <optional>

namespace lumivale::server {

struct ServerSettings {
  // The process query time limit (db.transaction.timeout).
  std::optional<std::chrono::milliseconds> query_timeout;
  // The slow-query threshold (db.logs.query.threshold).
  std::optional<std::chrono::milliseconds> slow_query_threshold;
  // Whether DROP DATABASE is permitted (server.databases.allow_drop).
  bool allow_drop_database = false;
};

}  // namespace lumivale::server
