// The cross-origin layer: any origin, the four methods, any request header, no credentials and
// no max-age. That is safe only because every protected path needs the API key, which a foreign
// page cannot know.
#pragma once

#include "server/http/request.h"

namespace lumivale::server::http {

inline constexpr char kCorsAllowMethods[] = "GET,POST,PUT,DELETE";
inline constexpr char kCorsVary[] = "origin, access-control-request-method, access-control-request-headers";

// The answer to every OPTIONS request: 200, empty body, the preflight headers.
HttpResponse preflight_response();

// access-control-allow-origin "*" and Vary, added to every answer.
void add_cors_headers(HttpResponse& response);

}  // namespace lumivale::server::http
