#include "server/bolt/write_query_hook.h"

#include <atomic>
#include <memory>

#include "core/graph/graph_error.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "cypher/cypher_error.h"
#include "cypher/session/session.h"
#include "server/bolt/run.h"
#include "server/registry/database_handle.h"
#include "server/registry/database_registry.h"

namespace lumivale::server::bolt {

namespace {
// Filled once and never emptied: the hook lives as long as the process.
std::atomic<const WriteQueryHook*> hook_slot{nullptr};
}  // namespace

void set_write_query_hook(WriteQueryHook hook) {
  auto owned = std::make_unique<const WriteQueryHook>(std::move(hook));
  const WriteQueryHook* expected = nullptr;
  if (hook_slot.compare_exchange_strong(expected, owned.get(), std::memory_order_acq_rel)) {
    owned.release();  // NOLINT(bugprone-unused-return-value): kept for the process's lifetime
  }
}

const WriteQueryHook* write_query_hook() { return hook_slot.load(std::memory_order_acquire); }

std::optional<std::string> run_write_query_hook(registry::DatabaseRegistry& registry,
                                                std::string_view query) {
  std::shared_ptr<registry::DatabaseHandle> target = registry.default_database();
  if (!target) return std::string("no default database");
  core::WriteTx tx = target->graph().begin_write();
  try {
    StatementThreadGuard guard(std::nullopt, std::nullopt);
    cypher::session::execute_query(tx, query, {});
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

WriteQueryHook make_write_query_hook(std::shared_ptr<registry::DatabaseRegistry> registry) {
  // A weak reference: the slot outlives the server, whose databases must still close (and
  // release their files) when it ends.
  return [weak = std::weak_ptr<registry::DatabaseRegistry>(registry)](
             std::string_view query) -> std::optional<std::string> {
    std::shared_ptr<registry::DatabaseRegistry> live = weak.lock();
    if (!live) return std::string("the server has stopped");
    return run_write_query_hook(*live, query);
  };
}

}  // namespace lumivale::server::bolt
