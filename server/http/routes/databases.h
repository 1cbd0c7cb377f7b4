// The database routes of the HTTP API: list and create (/api/databases), load, unload, drop and
// rename (guarded, optionally in the background), and the listing of the data directory's
// database and model files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "server/asio.h"
#include "server/http/http_state.h"
#include "server/http/request.h"
#include "server/http/router.h"

namespace lumivale::server::http {

boost::asio::awaitable<HttpResponse> list_databases_handler(HttpState state);
boost::asio::awaitable<HttpResponse> create_database_handler(HttpState state,
                                                             HttpRequest& request);
boost::asio::awaitable<HttpResponse> load_database_handler(HttpState state, HttpRequest& request);
boost::asio::awaitable<HttpResponse> unload_database_handler(HttpState state,
                                                             HttpRequest& request,
                                                             const PathParams& params);
boost::asio::awaitable<HttpResponse> drop_database_handler(HttpState state, HttpRequest& request,
                                                           const PathParams& params);
boost::asio::awaitable<HttpResponse> rename_database_handler(HttpState state,
                                                             HttpRequest& request,
                                                             const PathParams& params);
boost::asio::awaitable<HttpResponse> list_files_handler(HttpState state);

inline constexpr char kDropDisabled[] =
    "DROP DATABASE is disabled. Start server with LUMIVALE_ALLOW_DROP_DATABASE=true to enable.";

}  // namespace lumivale::server::http
