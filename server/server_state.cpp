#include "server/server_state.h"

#include <atomic>
#include <mutex>

#include "server/auth/shared_auth_catalog.h"
#include "server/registry/database_registry.h"

namespace lumivale::server {
namespace {

// A cell written at most once; readers see the value or none before it.
struct OnceCell {
  std::once_flag once;
  std::optional<std::chrono::milliseconds> value;
  std::atomic<bool> ready{false};
};

OnceCell g_timeout;
OnceCell g_slow;

void init_cell(OnceCell& cell, std::optional<std::chrono::milliseconds> v) {
  std::call_once(cell.once, [&] {
    cell.value = v;
    cell.ready.store(true, std::memory_order_release);
  });
}

std::optional<std::chrono::milliseconds> read_cell(const OnceCell& cell) {
  if (!cell.ready.load(std::memory_order_acquire)) return std::nullopt;
  return cell.value;
}

}  // namespace

void init_query_timeout(std::optional<std::chrono::milliseconds> timeout) {
  init_cell(g_timeout, timeout);
}
std::optional<std::chrono::milliseconds> query_timeout() { return read_cell(g_timeout); }
void init_slow_query_threshold(std::optional<std::chrono::milliseconds> threshold) {
  init_cell(g_slow, threshold);
}
std::optional<std::chrono::milliseconds> slow_query_threshold() { return read_cell(g_slow); }

std::shared_ptr<ServerState> build_server_state(
    std::shared_ptr<registry::DatabaseRegistry> registry, std::string listen_address) {
  auto state = std::make_shared<ServerState>();
  state->listen_address = std::move(listen_address);
  state->registry = std::move(registry);
  state->users = auth::SharedAuthCatalog::create();
  return state;
}

}  // namespace lumivale::server
