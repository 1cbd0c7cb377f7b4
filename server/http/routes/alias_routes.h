// The alias routes of the HTTP API: GET and POST /api/aliases, PUT and DELETE
// /api/aliases/{name}, each a thin layer over one alias operation of the registry, which checks,
// writes aliases.json before it returns and puts the map back when that write fails.
#pragma once

#include "server/asio.h"
#include "server/http/http_state.h"
#include "server/http/request.h"
#include "server/http/router.h"

namespace lumivale::server::http {

// 200 [{"alias": …, "database": …}, …] by alias in byte order.
boost::asio::awaitable<HttpResponse> list_aliases_handler(HttpState state);
// Body {"alias", "database"}, both trimmed: 400 when either is missing or blank (the alias
// first), 409 for a name taken, 404 for a missing target, 500 when aliases.json cannot be written.
boost::asio::awaitable<HttpResponse> create_alias_handler(HttpState state, HttpRequest& request);
// The path name as sent, body {"database"}: 404 for a missing alias or target.
boost::asio::awaitable<HttpResponse> alter_alias_handler(HttpState state, HttpRequest& request,
                                                         const PathParams& params);
// 404 for a missing alias.
boost::asio::awaitable<HttpResponse> drop_alias_handler(HttpState state, const PathParams& params);

}  // namespace lumivale::server::http
