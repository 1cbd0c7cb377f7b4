#include "server/grpc/admin_commands.h"

#include <chrono>

#include "core/graph/graph_error.h"
#include "core/tx/shared_graph.h"
#include "cypher/cypher_error.h"
#include "cypher/lexer/secret_mask.h"
#include "server/admin_statements/server_statement.h"
#include "server/grpc/bookmark_check.h"
#include "server/grpc/sessions/session_store.h"
#include "server/grpc/status.h"
#include "server/log.h"
#include "server/registry/database_handle.h"
#include "server/registry/database_registry.h"

namespace lumivale::server::grpc_api {

namespace {

using admin::Refusal;

StatusCode refusal_code(Refusal kind) {
  switch (kind) {
    case Refusal::Usage:
    case Refusal::EmptyArgument:
      return StatusCode::INVALID_ARGUMENT;
    case Refusal::OwnUser:
      return StatusCode::PERMISSION_DENIED;
    case Refusal::NoCatalogue:
      return StatusCode::UNIMPLEMENTED;
    case Refusal::InsideWriteTransaction:
    case Refusal::LastAdmin:
    case Refusal::DropRefused:
    case Refusal::DropDisabled:
      return StatusCode::FAILED_PRECONDITION;
    case Refusal::NotStored:
      return StatusCode::INTERNAL;
    case Refusal::Exists:
      return StatusCode::ALREADY_EXISTS;
    case Refusal::NotFound:
      return StatusCode::NOT_FOUND;
  }
  return StatusCode::INTERNAL;
}

admin::AdminContext admin_context(const std::shared_ptr<registry::DatabaseRegistry>& registry,
                                  std::string_view database,
                                  const std::shared_ptr<auth::SharedAuthCatalog>& catalogue,
                                  const GrpcCaller& caller, const ServerSettings* settings,
                                  bool holds_default_writer) {
  admin::AdminContext ctx;
  ctx.registry = registry;
  ctx.catalogue = catalogue;
  if (settings) {
    ctx.write_wait = settings->query_timeout;
    ctx.allow_drop_database = settings->allow_drop_database;
  }
  ctx.user = caller.user_name;
  ctx.database = std::string(database);
  ctx.holds_default_writer = holds_default_writer;
  ctx.log_target = "lumivale_server::grpc::service";
  ctx.origin = "gRPC";
  return ctx;
}

std::uint8_t role_of(const GrpcCaller& caller) {
  return caller.role ? caller.role->byte() : auth::Role::kNoRole;
}

// gRPC's status for each outcome but the engine's statements (the schema listings among them).
AdminCommandOutcome grpc_outcome(admin::StatementAnswer answer) {
  if (std::holds_alternative<admin::PrivilegeRefusal>(answer)) {
    return grpc_status_new(StatusCode::PERMISSION_DENIED,
                           std::string(admin::kAdminPrivilegeRequired));
  }
  if (auto* refused = std::get_if<admin::AdminRefusal>(&answer)) {
    return grpc_status_new(refusal_code(refused->kind), std::move(refused->message));
  }
  if (auto* result = std::get_if<cypher::session::QueryResult>(&answer)) return std::move(*result);
  if (const auto* failed = std::get_if<admin::ShortcutFailure>(&answer)) {
    if (const auto* e = std::get_if<core::GraphError>(&failed->error)) {
      if (e->kind() == core::GraphErrorKind::TooManyReaders) {
        return grpc_status_new(StatusCode::RESOURCE_EXHAUSTED, e->what());
      }
      return graph_error_to_status(*e);
    }
    return grpc_error_status(std::get<cypher::CypherError>(failed->error));
  }
  return NotAdministration{};
}

}  // namespace

AdminCommandOutcome run_admin_command(std::string_view statement, core::SharedGraph& graph,
                                      const std::shared_ptr<registry::DatabaseRegistry>& registry,
                                      std::string_view database,
                                      const std::shared_ptr<auth::SharedAuthCatalog>& catalogue,
                                      const GrpcCaller& caller, const ServerSettings* settings,
                                      bool holds_default_writer) {
  return grpc_outcome(admin::answer_statement(
      admin::ServerStatement(statement), role_of(caller),
      admin_context(registry, database, catalogue, caller, settings, holds_default_writer), graph));
}

std::optional<Status> answer_admin_statement(CallContext& call, const QueryRequest& request,
                                             const ItemSink& sink, StatementMethod method,
                                             const std::string& transaction_id) {
  const auto start = std::chrono::steady_clock::now();
  const GrpcService& service = call.service;
  spdlog::logger& log = logger("lumivale_server::grpc");
  if (!call.retried && log.should_log(spdlog::level::debug)) {
    log.debug("gRPC {}: {}",
              method == StatementMethod::ExecuteQuery ? "ExecuteQuery" : "QueryChannel",
              cypher::mask_secrets(request.text));
  }
  const admin::ServerStatement statement(request.text);
  std::shared_ptr<registry::DatabaseHandle> handle;
  std::string database;
  bool holds_default_writer = false;
  if (!transaction_id.empty()) {
    // Only the server's own statements are looked at here; the transaction's path answers
    // everything else, its own refusals included.
    if (!statement.names_server_command()) return std::nullopt;
    Acquired acquired =
        service.sessions->acquire(transaction_id, call.caller.user_name, call.ticket);
    if (acquired.queued) return call.park();
    if (!acquired.status.ok()) return acquired.status;
    const GrpcSession& session = acquired.turn->session();
    handle = session.database;
    database = session.database_name;
    // The statement runs outside the transaction; a user change then needs the writer lock
    // this very transaction holds on the default database.
    holds_default_writer =
        session.write && &handle->graph() == &service.registry->default_database()->graph();
  } else if (auto s = resolve_grpc_database(*service.registry, request.database, handle, database);
             !s.ok()) {
    return s;
  }
  if (auto s = check_grpc_bookmarks(request.bookmarks, handle->graph()); !s.ok()) {
    return s;
  }
  admin::StatementAnswer answer = admin::answer_statement(
      statement, role_of(call.caller),
      admin_context(service.registry, database, service.auth_catalog, call.caller,
                    service.settings.get(), holds_default_writer),
      handle->graph());
  // The privilege refusal keeps its own code on the channel too; only what the statement itself
  // met becomes INTERNAL there.
  const bool privilege = std::holds_alternative<admin::PrivilegeRefusal>(answer);
  AdminCommandOutcome outcome = grpc_outcome(std::move(answer));
  if (std::holds_alternative<NotAdministration>(outcome)) return std::nullopt;
  if (auto* refused = std::get_if<Status>(&outcome)) {
    if (method == StatementMethod::QueryChannel && !privilege) {
      return Status(StatusCode::INTERNAL, refused->error_message());
    }
    return std::move(*refused);
  }
  return send_complete_result(call, std::get<cypher::session::QueryResult>(std::move(outcome)),
                              sink, request, database, start);
}

}  // namespace lumivale::server::grpc_api
