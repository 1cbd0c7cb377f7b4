// The statuses the gRPC service answers with: engine and store errors turned into gRPC codes by
// one set of rules, and the database a call addresses. Statuses built here carry no details.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cypher/session/session.h"
#include "server/grpc/call_status.h"

namespace lumivale::core {
class GraphError;
}
namespace lumivale::cypher {
class CypherError;
}
namespace lumivale::server::registry {
class DatabaseHandle;
class DatabaseRegistry;
}  // namespace lumivale::server::registry

namespace lumivale::server::grpc_api {

Status grpc_status_new(StatusCode code, std::string message);

// The store error's text; NOT_FOUND when it contains "not found", else INTERNAL.
Status graph_error_to_status(const core::GraphError& error);

// Syntax and type errors are the client's (INVALID_ARGUMENT, with a prefix); a semantic error
// naming something "not found" or "unknown" (case-sensitive) is NOT_FOUND with the message
// unchanged, any other one INVALID_ARGUMENT; runtime and store errors are INTERNAL.
Status grpc_error_status(const cypher::CypherError& error);

// The database a request names: empty means the default one; an alias leads to its database,
// whose own name comes back in `canonical`. NOT_FOUND "database '<name>' not found" otherwise
// (names match exactly, case included), and INTERNAL when the default database is gone.
Status resolve_grpc_database(const registry::DatabaseRegistry& registry, std::string_view name,
                             std::shared_ptr<registry::DatabaseHandle>& handle,
                             std::string& canonical);

// What one statement run as its own transaction gives: its whole result and, after a committed
// write, the commit's bookmark ("FB:<physical>:<logical>").
struct AutocommitOutcome {
  cypher::session::QueryResult result;
  std::optional<std::string> bookmark;
};

// Runs `text` as its own transaction on `database`; blocks its thread (call it on the blocking
// pool). The compiled plan decides whether it writes: a write on a read-only database is refused
// with PERMISSION_DENIED "database is read-only" before it runs, a write takes the writer lock and
// commits (setting the database's modified flag), anything else, and everything when `read` is
// set, runs on a snapshot (RESOURCE_EXHAUSTED when every reader slot is taken). Engine errors go
// through grpc_error_status; a failed commit is INTERNAL with its text. Nothing of a failed
// statement stays.
Status check_database_writable(registry::DatabaseHandle& database, std::string_view text,
                               const cypher::eval::ParameterMap& parameters, bool read,
                               const std::optional<std::string>& user, AutocommitOutcome& out);

}  // namespace lumivale::server::grpc_api
