// The server's own statements over ExecuteQuery and QueryChannel, tried before a statement is
// compiled. What a statement is, is decided for every front end by admin::answer_statement
// (server/admin_statements/server_statement.h); here each outcome becomes gRPC's status code or
// result. SHOW INDEX INFO and SHOW CONSTRAINT INFO have no answer of their own over gRPC: the
// engine answers them.
//
// Includes the generated messages (through runners.h): for server/grpc/*.cpp only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "cypher/session/session.h"
#include "server/grpc/auth.h"
#include "server/grpc/call_status.h"
#include "server/grpc/query/runners.h"
#include "server/grpc/service.h"
#include "server/server_settings.h"

namespace lumivale::core {
class SharedGraph;
}

namespace lumivale::server::grpc_api {

// Not handled (the statement goes on to the engine), a refusal, or the whole result: listings
// query kind 0, changes no columns and kind 3, no plan, counters zero.
struct NotAdministration {};
using AdminCommandOutcome = std::variant<NotAdministration, Status, cypher::session::QueryResult>;

// One statement as sent, on the addressed database `graph` named `database` (its own name, not
// an alias). First the gate: a READER or EDITOR is refused any administration statement with
// PERMISSION_DENIED "admin privilege required" (a caller without a role passes; whether a
// statement writes is decided from its compiled plan later). Then the forms, then the
// shortcuts. `catalogue` is none on a service without users' management; `settings` gives the
// catalogue write's wait and whether DROP DATABASE is allowed (none: not allowed);
// `holds_default_writer` says that the caller's transaction holds the default database's writer
// lock, under which user changes cannot be stored. Blocks for bcrypt and file writes.
AdminCommandOutcome run_admin_command(std::string_view statement, core::SharedGraph& graph,
                                      const std::shared_ptr<registry::DatabaseRegistry>& registry,
                                      std::string_view database,
                                      const std::shared_ptr<auth::SharedAuthCatalog>& catalogue,
                                      const GrpcCaller& caller, const ServerSettings* settings,
                                      bool holds_default_writer = false);

// The method a statement came through.
enum class StatementMethod { ExecuteQuery, QueryChannel };

// The first step of ExecuteQuery and of each QueryChannel request, after authentication: the
// statement logged at debug with its passwords masked, the database resolved, the bookmarks
// checked, then run_admin_command. None when the statement goes on to the engine; else the
// call's status once any result has been handed to `sink` (header, records, a summary without
// bookmark or notifications). On QueryChannel what the statement itself met comes back as
// INTERNAL; a refused privilege, a failed resolution or bookmark keep their own codes. With a
// `transaction_id` the statement addresses that transaction's database and runs outside it
// (nothing it does is undone by a rollback); a user change is refused while that transaction
// writes the default database. The call may be parked for the transaction's turn.
std::optional<Status> answer_admin_statement(CallContext& call, const QueryRequest& request,
                                             const ItemSink& sink, StatementMethod method,
                                             const std::string& transaction_id = {});

}  // namespace lumivale::server::grpc_api
