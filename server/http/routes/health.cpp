#include "server/http/routes/health.h"

#include <optional>
#include <string>
#include <utility>

#include "core/graph/graph_error.h"
#include "core/graph/graph_store.h"
#include "core/sync/striped_lock.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "server/http/response.h"
#include "server/program_version.h"
#include "server/registry/database_registry.h"

namespace lumivale::server::http {
namespace {

using cypher::functions::JsonArray;
using cypher::functions::JsonObject;
using cypher::functions::JsonValue;

// The store's own estimate of its graph data, read inside a stripe: writers change it.
std::uint64_t memory_estimate_of(core::SharedGraph& graph) {
  core::StripeReadGuard in = graph.stripes().read(core::this_thread_stripe());
  return graph.graph().memory_estimate();
}

JsonValue features_json(const ServerFeatures& f) {
  JsonObject o;
  o["gql"] = JsonValue{f.gql};
  o["grpc"] = JsonValue{f.grpc};
  o["mcp"] = JsonValue{f.mcp};
  o["ml"] = JsonValue{f.ml};
  o["tls"] = JsonValue{f.tls};
  return JsonValue{std::move(o)};
}

}  // namespace

std::uint64_t uptime_seconds(std::chrono::steady_clock::time_point started_at,
                             std::chrono::steady_clock::time_point now) {
  if (now < started_at) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(now - started_at).count());
}

JsonValue health_answer(const HttpState& state) {
  const std::uint64_t uptime = uptime_seconds(state.started_at, std::chrono::steady_clock::now());
  // Two listings, as a database may come or go between them: the total counts what the first
  // found, the entries what the second found.
  std::uint64_t memory_total = 0;
  for (const registry::DatabaseListEntry& entry : state.registry->list_databases()) {
    if (registry::HandlePtr handle = state.registry->get(entry.name)) {
      memory_total += memory_estimate_of(handle->graph());
    }
  }
  JsonArray databases;
  for (registry::DatabaseListEntry& entry : state.registry->list_databases()) {
    std::uint64_t memory = 0;
    std::uint64_t nodes = 0;
    std::uint64_t edges = 0;
    if (registry::HandlePtr handle = state.registry->get(entry.name)) {
      memory = memory_estimate_of(handle->graph());
      try {
        const core::ReadTx read = handle->graph().begin_read();
        nodes = read.node_count();
        edges = read.edge_count();
      } catch (const core::GraphError&) {
        // Every reader slot is taken: the counts stay 0 and the page still answers.
      }
    }
    JsonObject o;
    o["default"] = JsonValue{entry.is_default};
    o["edges"] = JsonValue{edges};
    o["memory_bytes"] = JsonValue{memory};
    o["name"] = JsonValue{std::move(entry.name)};
    o["nodes"] = JsonValue{nodes};
    databases.push_back(JsonValue{std::move(o)});
  }
  JsonObject answer;
  answer["allow_drop_database"] = JsonValue{state.allow_drop_database};
  answer["auth_required"] = JsonValue{!state.api_key.empty()};
  answer["databases"] = JsonValue{std::move(databases)};
  answer["disk"] = JsonValue{};
  answer["features"] = features_json(state.features);
  answer["memory_bytes"] = JsonValue{memory_total};
  answer["status"] = JsonValue{std::string("ok")};
  answer["uptime_secs"] = JsonValue{uptime};
  answer["version"] = JsonValue{std::string(kProgramVersion)};
  return JsonValue{std::move(answer)};
}

boost::asio::awaitable<HttpResponse> ready_handler() {
  JsonObject o;
  o["status"] = JsonValue{std::string("ready")};
  co_return json_into_response(JsonValue{std::move(o)});
}

boost::asio::awaitable<HttpResponse> health_handler(HttpState state) {
  co_return json_into_response(health_answer(state));
}

}  // namespace lumivale::server::http
