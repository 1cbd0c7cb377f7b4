// The Prometheus page GET /metrics (text format 0.0.4): the process's resident memory, the HTTP
// server's uptime and, per database, its node and relationship counts. Public, computed afresh on
// every request; no query runs and no write lock is taken.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/asio.h"
#include "server/http/http_state.h"
#include "server/http/request.h"

namespace lumivale::server::http {

inline constexpr std::string_view kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

struct MetricsSample {
  std::uint64_t memory_bytes = 0;
  std::uint64_t uptime_seconds = 0;
  // (database name, count) in name order; a database that could not be read is absent.
  std::vector<std::pair<std::string, std::uint64_t>> nodes;
  std::vector<std::pair<std::string, std::uint64_t>> edges;
  // Answers waiting in the queues of gRPC calls; none while the process serves no gRPC.
  std::optional<std::uint64_t> grpc_queued_items;
};

// A label value as the text format writes it: "\" as "\\", a double quote as "\"", a line feed
// as "\n"; every other byte as it is.
std::string metrics_label_value(std::string_view text);

// The page: HELP, TYPE and value lines of the four gauges in fixed order, then the gRPC queue
// gauge when the sample has it, each line ended by a line feed.
std::string metrics_text(const MetricsSample& sample);

// The figures for `state` now: the process-wide working-set sample (shared with the engine's
// memory checks) and one short read transaction per database and section.
MetricsSample gather_metrics(const HttpState& state);

boost::asio::awaitable<HttpResponse> metrics_handler(HttpState state);

}  // namespace lumivale::server::http
