// The user routes of the HTTP API: GET and POST /api/users, PUT and DELETE /api/users/{username}.
// Names are lower-cased with the full Unicode rules before the catalogue sees them; every change
// goes through the one user-change path, so it is in the default database's file before the
// answer, and nothing can leave the server without its last user or its last administrator.
#pragma once

#include "server/asio.h"
#include "server/http/http_state.h"
#include "server/http/request.h"
#include "server/http/router.h"

namespace lumivale::server::http {

// 200 [{"role": "admin"|"editor"|"reader", "username": …}, …] by name in byte order.
boost::asio::awaitable<HttpResponse> list_users_handler(HttpState state);
// Body {"username", "password", "role"?}: 200 {"ok": true}; 400 for a missing or invalid member,
// 409 when the catalogue refuses, 500 when the catalogue cannot be stored (the change undone).
boost::asio::awaitable<HttpResponse> create_user_handler(HttpState state, HttpRequest& request);
// Body {"password"?, "role"?}: 404 for an unknown user, 409 for the last admin's role.
boost::asio::awaitable<HttpResponse> update_user_handler(HttpState state, HttpRequest& request,
                                                         const PathParams& params);
// 404 for an unknown user, 409 for the last admin or the last user.
boost::asio::awaitable<HttpResponse> delete_user_handler(HttpState state, const PathParams& params);

}  // namespace lumivale::server::http
