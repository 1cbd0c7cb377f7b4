// The background-task status route and the save route of the HTTP API.
#pragma once

#include <optional>
#include <string>

#include "server/asio.h"
#include "server/http/http_state.h"
#include "server/http/request.h"
#include "server/http/router.h"

namespace lumivale::server::registry {
class DatabaseRegistry;
}
namespace lumivale::server::auth {
class SharedAuthCatalog;
}

namespace lumivale::server::http {

// Writes every changed database with the user catalogue (`users` may be null), as the save route
// and the orderly shutdown do; the failure text ("save failed: …"), or none. Blocks: call it on
// the blocking pool.
std::optional<std::string> save_everything(registry::DatabaseRegistry& registry,
                                           const auth::SharedAuthCatalog* users);

// GET /api/tasks/{id}: the task's record, or 404 {"error": "task not found: <id>"}.
boost::asio::awaitable<HttpResponse> task_status_handler(HttpState state,
                                                         const PathParams& params);

// POST /api/save: writes every changed database with the user catalogue, as the shutdown does;
// with `?async=true` as the background task "save".
boost::asio::awaitable<HttpResponse> save_handler(HttpState state, HttpRequest& request);

}  // namespace lumivale::server::http
