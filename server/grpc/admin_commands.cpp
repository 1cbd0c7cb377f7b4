#include "server/grpc/admin_commands.h"

#include <chrono>

#include "core/graph/graph_error.h"
#include "core/tx/shared_graph.h"
#include "cypher/cypher_error.h"
#include "cypher/lexer/secret_mask.h"
#include "server/admin_statements/admin_forms.h"
#include "server/admin_statements/command_text.h"
#include "server/admin_statements/procedure_shortcut.h"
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

}  // namespace

AdminCommandOutcome run_admin_command(std::string_view statement, core::SharedGraph& graph,
                                      const std::shared_ptr<registry::DatabaseRegistry>& registry,
                                      std::string_view database,
                                      const std::shared_ptr<auth::SharedAuthCatalog>& catalogue,
                                      const GrpcCaller& caller, const ServerSettings* settings,
                                      bool holds_default_writer) {
  const std::string command = admin::command_text(statement);
  const std::uint8_t role = caller.role ? caller.role->byte() : auth::Role::kNoRole;
  if (admin::administration_refused(role, command)) {
    return grpc_status_new(StatusCode::PERMISSION_DENIED, "admin privilege required");
  }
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
  if (std::optional<admin::AdminOutcome> outcome = admin::run_admin_form(statement, command, ctx)) {
    if (auto* refused = std::get_if<admin::AdminRefusal>(&*outcome)) {
      return grpc_status_new(refusal_code(refused->kind), std::move(refused->message));
    }
    return std::get<cypher::session::QueryResult>(std::move(*outcome));
  }
  const std::optional<admin::Shortcut> shortcut = admin::procedure_shortcut(statement);
  if (!shortcut) return NotAdministration{};
  try {
    return admin::answer_shortcut(*shortcut, graph, caller.user_name);
  } catch (const core::GraphError& e) {
    if (e.kind() == core::GraphErrorKind::TooManyReaders) {
      return grpc_status_new(StatusCode::RESOURCE_EXHAUSTED, e.what());
    }
    return graph_error_to_status(e);
  } catch (const cypher::CypherError& e) {
    return grpc_error_status(e);
  }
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
  const std::string command = admin::command_text(request.text);
  std::shared_ptr<registry::DatabaseHandle> handle;
  std::string database;
  bool holds_default_writer = false;
  if (!transaction_id.empty()) {
    // Only the server's own statements are looked at here; the transaction's path answers
    // everything else, its own refusals included.
    const bool own = admin::recognise_form(command) || command.starts_with("SHOW USERS") ||
                     admin::procedure_shortcut(request.text);
    if (!own) return std::nullopt;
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
  // The privilege refusal keeps its own code on the channel too; only what the statement itself
  // met becomes INTERNAL there.
  const std::uint8_t role = call.caller.role ? call.caller.role->byte() : auth::Role::kNoRole;
  if (admin::administration_refused(role, command)) {
    return grpc_status_new(StatusCode::PERMISSION_DENIED, "admin privilege required");
  }
  AdminCommandOutcome outcome = run_admin_command(request.text, handle->graph(), service.registry,
                                                  database, service.auth_catalog, call.caller,
                                                  service.settings.get(), holds_default_writer);
  if (std::holds_alternative<NotAdministration>(outcome)) return std::nullopt;
  if (auto* refused = std::get_if<Status>(&outcome)) {
    if (method == StatementMethod::QueryChannel) {
      return Status(StatusCode::INTERNAL, refused->error_message());
    }
    return std::move(*refused);
  }
  return send_complete_result(call, std::get<cypher::session::QueryResult>(std::move(outcome)),
                              sink, request, database, start);
}

}  // namespace lumivale::server::grpc_api
