#include "server/http/routes/metrics.h"

#include <optional>

#include "core/graph/graph_error.h"
#include "core/storage/memory_limit.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "server/grpc/query/queue_gauge.h"
#include "server/http/routes/health.h"
#include "server/registry/database_registry.h"

namespace lumivale::server::http {
namespace {

using Counts = std::vector<std::pair<std::string, std::uint64_t>>;

// One count per database the registry lists now; a database gone since the listing, or with
// every reader slot taken, is left out.
template <class Count>
Counts count_each(const registry::DatabaseRegistry& registry, Count count) {
  Counts out;
  for (registry::DatabaseListEntry& entry : registry.list_databases()) {
    registry::HandlePtr handle = registry.get(entry.name);
    if (!handle) continue;
    try {
      const core::ReadTx read = handle->graph().begin_read();
      out.emplace_back(std::move(entry.name), count(read));
    } catch (const core::GraphError&) {
    }
  }
  return out;
}

void append_gauge_head(std::string& out, std::string_view name, std::string_view help) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += " gauge\n";
}

void append_per_database(std::string& out, std::string_view name, const Counts& counts) {
  for (const auto& [db, count] : counts) {
    out += name;
    out += "{db=\"";
    out += metrics_label_value(db);
    out += "\"} ";
    out += std::to_string(count);
    out += '\n';
  }
}

}  // namespace

std::string metrics_label_value(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string metrics_text(const MetricsSample& sample) {
  std::string out;
  append_gauge_head(out, "lumivale_memory_bytes", "Current allocated memory in bytes.");
  out += "lumivale_memory_bytes " + std::to_string(sample.memory_bytes) + "\n";
  append_gauge_head(out, "lumivale_uptime_seconds", "Server uptime in seconds.");
  out += "lumivale_uptime_seconds " + std::to_string(sample.uptime_seconds) + "\n";
  append_gauge_head(out, "lumivale_nodes", "Total number of nodes.");
  append_per_database(out, "lumivale_nodes", sample.nodes);
  append_gauge_head(out, "lumivale_edges", "Total number of edges.");
  append_per_database(out, "lumivale_edges", sample.edges);
  if (sample.grpc_queued_items) {
    append_gauge_head(out, "lumivale_grpc_queued_items",
                      "Answers queued for gRPC clients, not yet written.");
    out += "lumivale_grpc_queued_items " + std::to_string(*sample.grpc_queued_items) + "\n";
  }
  return out;
}

MetricsSample gather_metrics(const HttpState& state) {
  MetricsSample sample;
  sample.memory_bytes = core::sampled_working_set();
  sample.uptime_seconds = uptime_seconds(state.started_at, std::chrono::steady_clock::now());
  sample.nodes = count_each(*state.registry, [](const core::ReadTx& r) { return r.node_count(); });
  sample.edges = count_each(*state.registry, [](const core::ReadTx& r) { return r.edge_count(); });
  sample.grpc_queued_items = grpc_api::grpc_queued_items();
  return sample;
}

boost::asio::awaitable<HttpResponse> metrics_handler(HttpState state) {
  HttpResponse response;
  response.status = 200;
  response.add_header("content-type", std::string(kMetricsContentType));
  response.body = metrics_text(gather_metrics(state));
  co_return response;
}

}  // namespace lumivale::server::http
