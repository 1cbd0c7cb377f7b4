// The probes: GET /api/ready answers at once and touches nothing; GET /api/health reports the
// server's status, version, uptime, the memory estimate of its databases, each database's counts
// and what the server offers. Both are public and neither runs a query or takes a write lock.
#pragma once

#include <chrono>
#include <cstdint>

#include "cypher/functions/json.h"
#include "server/asio.h"
#include "server/http/http_state.h"
#include "server/http/request.h"

namespace lumivale::server::http {

// Whole seconds from `started_at` to `now`; 0 when the clock reads earlier.
std::uint64_t uptime_seconds(std::chrono::steady_clock::time_point started_at,
                             std::chrono::steady_clock::time_point now);

// The health document for `state` now. A database that vanished after the listing, or whose
// reader slots are all taken, is reported with zero counts.
cypher::functions::JsonValue health_answer(const HttpState& state);

boost::asio::awaitable<HttpResponse> ready_handler();
boost::asio::awaitable<HttpResponse> health_handler(HttpState state);

}  // namespace lumivale::server::http
