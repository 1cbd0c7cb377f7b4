#include "server/bolt/interceptor.h"

#include "server/admin_statements/server_statement.h"
#include "server/bolt/log.h"
#include "server/bolt/run.h"
#include "server/bolt/schema_info.h"
#include "server/bolt/server_error.h"
#include "server/bolt/summary.h"
#include "server/bolt/transaction.h"
#include "server/registry/database_handle.h"
#include "server/registry/database_registry.h"

namespace lumivale::server::bolt {

namespace {

using PS = PackStreamValue;
using admin::Refusal;

constexpr std::string_view kSyntaxError = "Neo.ClientError.Statement.SyntaxError";
constexpr std::string_view kArgumentError = "Neo.ClientError.Statement.ArgumentError";
constexpr std::string_view kUserExists = "Neo.ClientError.Security.UserAlreadyExists";
constexpr std::string_view kUserNotFound = "Neo.ClientError.Security.UserNotFound";
constexpr std::string_view kDatabaseExists = "Neo.ClientError.Database.DatabaseAlreadyExists";

// Bolt's code for each kind of refusal.
std::string_view refusal_code(const admin::AdminRefusal& r) {
  const bool user = admin::is_user_form(r.form);
  switch (r.kind) {
    case Refusal::Usage:
      return kSyntaxError;
    case Refusal::OwnUser:
    case Refusal::LastAdmin:
    case Refusal::DropDisabled:
      return kForbidden;
    case Refusal::NoCatalogue:
    case Refusal::NotStored:
      return kTransientDatabaseError;
    case Refusal::InsideWriteTransaction:
      return kForbiddenTransactionType;
    case Refusal::EmptyArgument:
      return kArgumentError;
    case Refusal::Exists:
      return user ? kUserExists : kDatabaseExists;
    case Refusal::NotFound:
      return user ? kUserNotFound : kDatabaseNotFound;
    case Refusal::DropRefused:
      return kDatabaseNotFound;
  }
  return kTransientDatabaseError;
}

bool holds_default_writer(const BoltConnection& c) {
  return c.transaction && c.transaction->write &&
         &c.transaction->database->graph() == &c.registry->default_database()->graph();
}

admin::AdminContext admin_context(const BoltConnection& c) {
  admin::AdminContext ctx;
  ctx.registry = c.registry;
  ctx.catalogue = c.auth_catalog;
  if (c.settings) {
    ctx.write_wait = c.settings->query_timeout;
    ctx.allow_drop_database = c.settings->allow_drop_database;
  }
  ctx.user = c.user;
  ctx.database = c.database;
  ctx.holds_default_writer = holds_default_writer(c);
  ctx.log_target = kConnectionTarget;
  ctx.origin = "Bolt";
  return ctx;
}

}  // namespace

BoltResponse admin_result_response(BoltConnection& c, std::vector<std::string> columns,
                                   std::vector<cypher::executor::Record> rows, std::uint8_t kind) {
  const std::int64_t qid = c.next_qid++;
  c.last_qid = qid;
  PendingResult r;
  r.started = Clock::now();
  r.query_type = kind;
  r.body = Materialized{std::move(rows), 0};
  c.open_results_insert(qid, std::move(r));
  c.state = c.in_transaction() ? ConnectionState::TX_STREAMING : ConnectionState::STREAMING;
  PS::List fields;
  for (std::string& name : columns) fields.push_back(PS::string(std::move(name)));
  PackStreamMap meta;
  meta.emplace_back("fields", PS::list(std::move(fields)));
  meta.emplace_back("t_first", PS::integer(0));
  meta.emplace_back("type", PS::string(query_kind_text(kind)));
  meta.emplace_back("qid", PS::integer(qid));
  meta.emplace_back("db", PS::string(c.database));
  return BoltResponse::success(std::move(meta));
}

std::optional<BoltResponse> intercept_admin_statement(BoltConnection& c,
                                                      std::string_view statement) {
  admin::StatementAnswer answer = admin::answer_statement(
      admin::ServerStatement(statement), c.role, admin_context(c), c.database_handle->graph());
  if (std::holds_alternative<admin::EngineStatement>(answer)) return std::nullopt;
  if (std::holds_alternative<admin::PrivilegeRefusal>(answer)) {
    return c.fail(kForbidden, admin::kAdminPrivilegeRequired);
  }
  if (const auto* listing = std::get_if<admin::SchemaInfo>(&answer)) {
    return *listing == admin::SchemaInfo::Indexes ? show_index_info(c) : show_constraint_info(c);
  }
  if (const auto* refused = std::get_if<admin::AdminRefusal>(&answer)) {
    return c.fail(refusal_code(*refused), refused->message);
  }
  if (const auto* failed = std::get_if<admin::ShortcutFailure>(&answer)) {
    if (const auto* e = std::get_if<core::GraphError>(&failed->error)) {
      return c.fail(kTransientDatabaseError, e->what());
    }
    const StatusAnswer a =
        neo_status_code(query_error_to_server_error(std::get<cypher::CypherError>(failed->error)));
    return c.fail(a.code, a.message);
  }
  auto& result = std::get<cypher::session::QueryResult>(answer);
  return admin_result_response(c, std::move(result.columns), std::move(result.records),
                               static_cast<std::uint8_t>(result.kind));
}

}  // namespace lumivale::server::bolt
