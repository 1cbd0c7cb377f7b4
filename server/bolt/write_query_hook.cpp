#include "server/bolt/write_query_hook.h"

#include <memory>

#include "core/graph/graph_error.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "cypher/cypher_error.h"
#include "cypher/session/session.h"
#include "server/auth/privilege.h"
#include "server/auth/role.h"
#include "server/auth/shared_auth_catalog.h"
#include "server/registry/database_handle.h"
#include "server/registry/database_registry.h"
#include "server/statement/autocommit.h"

namespace lumivale::server::bolt {

std::optional<std::string> run_write_query_hook(registry::DatabaseRegistry& registry,
                                                const auth::SharedAuthCatalog* users,
                                                const cypher::session::WriteQueryRequest& request) {
  std::string database = registry.default_name();
  std::shared_ptr<registry::DatabaseHandle> target;
  if (request.database.empty()) {
    target = registry.default_database();
    if (!target) return std::string("no default database");
  } else {
    database = registry.resolve_alias(request.database);
    target = registry.get(database);
    if (!target) return "database '" + request.database + "' not found";
  }
  if (target->read_only()) return "database '" + database + "' is read-only";
  // The role is read for every run, as for every client statement: a job outlives its
  // submitter's rights only until they change.
  cypher::session::Principal caller;
  if (!request.user.empty()) caller.user = request.user;
  caller.by_api_key = request.by_api_key;
  const std::optional<std::uint8_t> role = auth::caller_role(users, caller);
  if (!role) return std::string("authentication required");
  core::WriteTx tx = target->graph().begin_write();
  try {
    statement::StatementThreadGuard guard(caller, std::nullopt, nullptr, database);
    const cypher::session::PreparedQuery prepared =
        cypher::session::prepare_query(tx, request.text, {});
    if (std::optional<std::string_view> refused = auth::privilege_refusal(
            *role, prepared.admin, prepared.kind != cypher::session::QueryKind::Read)) {
      return std::string(*refused);
    }
    cypher::session::execute_prepared(tx, prepared, {});
  } catch (const cypher::CypherError& e) {
    return std::string(e.what());  // the transaction rolls back as it goes
  } catch (const core::GraphError& e) {
    return std::string(e.what());
  }
  try {
    tx.commit();
  } catch (const core::GraphError& e) {
    return "commit failed: " + std::string(e.what());
  }
  target->set_modified();
  return std::nullopt;
}

std::optional<std::string> run_write_query_hook(registry::DatabaseRegistry& registry,
                                                std::string_view query) {
  return run_write_query_hook(registry, nullptr, {std::string(query), {}, {}});
}

cypher::session::WriteQueryHook make_write_query_hook(
    std::shared_ptr<registry::DatabaseRegistry> registry,
    std::shared_ptr<auth::SharedAuthCatalog> users) {
  // A weak reference: the slot outlives the server, whose databases must still close (and
  // release their files) when it ends.
  return [weak = std::weak_ptr<registry::DatabaseRegistry>(registry), users = std::move(users)](
             const cypher::session::WriteQueryRequest& request) -> std::optional<std::string> {
    std::shared_ptr<registry::DatabaseRegistry> live = weak.lock();
    if (!live) return std::string("the server has stopped");
    return run_write_query_hook(*live, users.get(), request);
  };
}

cypher::session::AdminCheck make_admin_check(std::shared_ptr<auth::SharedAuthCatalog> users) {
  return [users = std::move(users)](const cypher::session::Principal& caller) {
    const std::optional<std::uint8_t> role = auth::caller_role(users.get(), caller);
    return role && !auth::privilege_refusal(*role, true, false);
  };
}

cypher::session::WriteCheck make_write_check(std::shared_ptr<auth::SharedAuthCatalog> users) {
  return [users = std::move(users)](const cypher::session::Principal& caller) {
    const std::optional<std::uint8_t> role = auth::caller_role(users.get(), caller);
    return role && !auth::privilege_refusal(*role, false, true);
  };
}

}  // namespace lumivale::server::bolt
