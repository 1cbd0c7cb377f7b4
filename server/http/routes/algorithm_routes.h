// GET /api/algorithms: the algorithm catalogue with its categories, modes, parameters and
// result columns.
#pragma once

#include "server/asio.h"
#include "server/http/request.h"

namespace lumivale::server::http {

boost::asio::awaitable<HttpResponse> list_algorithms();

}  // namespace lumivale::server::http
