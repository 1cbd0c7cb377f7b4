// The background-task status route and the save route of the HTTP API.
#pragma once

#include "server/asio.h"
#include "server/http/http_state.h"
#include "server/http/request.h"
#include "server/http/router.h"

namespace lumivale::server::http {

// GET /api/tasks/{id}: the task's record, or 404 {"error": "task not found: <id>"}.
boost::asio::awaitable<HttpResponse> task_status_handler(HttpState state,
                                                         const PathParams& params);

// POST /api/save: writes every changed database with the user catalogue, as the shutdown does;
// with `?async=true` as the background task "save".
boost::asio::awaitable<HttpResponse> save_handler(HttpState state, HttpRequest& request);

}  // namespace lumivale::server::http
